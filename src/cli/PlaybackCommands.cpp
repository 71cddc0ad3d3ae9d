#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "BrevantaView.h"
#include "Commands.h"
#include "HeldNotes.h"
#include "MidiOutput.h"
#include "Panels.h"
#include "PlaybackStepper.h"
#include "Sequencer.h"
#include "ThreadPriority.h"
#ifdef _WIN32
#include "TimerClock.h"
#include "WinSinkOptions.h"
#else
#include "SinkOptions.h"
#endif

namespace brevanta::cli {

namespace {

constexpr int kDefaultStepCount = 112;

// The step timer is the sequencer; messages go to stderr.
class PlaybackHost : public SequencerHost {
  public:
    explicit PlaybackHost(Sequencer& sequencer, const MidiSink* sink = nullptr)
        : SequencerHost(sequencer), m_sink(sink) {}
    void ShowMessage(const std::string& text, const std::string&) override {
        // A sink that failed to open has said why on a line of its own: the "Sorry" above that
        // reason (a MIDI device's words, or the reason alone) adds nothing but a second line.
        if (m_sink && !m_sink->Status().problem.empty()) {
            return;
        }
        std::cerr << text.substr(0, text.find("\n\n")) << '\n';
    }

  private:
    const MidiSink* m_sink;
};

// The pattern as playback takes it: as the panels leave it once the file is open.
bool OpenForPlayback(const std::string& path, CBrevantaDoc& doc) {
    if (!OpenPattern(path, doc)) {
        return false;
    }
    ApplyPanelsToDocument(doc);
    return true;
}

void RunSteps(const std::string& path, int count, CommandContext& context) {
    CBrevantaDoc doc;
    if (!OpenForPlayback(path, doc)) {
        context.exitCode = 1;
        return;
    }
    PlaybackStepper stepper(doc, kEveryPass, kNoTimeLimit);
    std::vector<TimedNote> notes;
    std::string line;
    for (long long step = 1; step <= count && stepper.Next(notes); ++step) {
        const PlayedStep& played = stepper.Last();
        line = std::to_string(played.timeMs) + ' ' + std::to_string(played.strip) + ' ' +
               std::to_string(played.column);
        for (const TimedNote& note : notes) {
            line += ' ' + std::to_string(note.note) + ':' + std::to_string(note.velocity);
        }
        errno = 0;
        std::cout << line << '\n';
        if (played.ended) {
            std::cout << "end\n";
        }
        // Stop at the first write that fails rather than step on for nothing.
        if (!std::cout) {
            OutputWritten(errno);
            context.exitCode = 1;
            return;
        }
    }
}

volatile std::sig_atomic_t g_interrupted = 0;
// Until playback runs there is nothing to stop cleanly: Ctrl+C ends the program at once,
// whatever an output's opening waits for, and even where the shell left SIGINT ignored.
volatile std::sig_atomic_t g_playing = 0;

extern "C" void OnInterrupt(int signal) {
    if (!g_playing) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_interrupted = 1;
}

void ShowProgress(int pass, int loops, const CBrevantaView& view, int used) {
    std::string text = "\rpass " + std::to_string(pass);
    if (loops > 0) {
        text += " of " + std::to_string(loops);
    }
    text += view.m_playStrip == kLowerStrip ? "  lower strip" : "  upper strip";
    text += "  column " + std::to_string(view.m_playColumn) + '/' + std::to_string(used) + "   ";
    std::cerr << text << std::flush;
}

void RunPlay(const std::string& path, sound::SinkOptions options, int loops,
             CommandContext& context) {
    options.keep = path;
    // A sink's report while playing (its sound server went away) starts on a line of its own,
    // not after the progress shown on stderr.
    auto midLine = std::make_shared<std::atomic<bool>>(false);
    options.report = [midLine, print = options.report](const std::string& line) {
        if (midLine->exchange(false)) {
            std::cerr << '\n';
        }
        if (print) {
            print(line);
        }
    };
    g_interrupted = 0;
    g_playing = 0;
    auto previousHandler = std::signal(SIGINT, OnInterrupt);
    struct RestoreHandler {
        void (*handler)(int);
        ~RestoreHandler() { std::signal(SIGINT, handler); }
    } restore{previousHandler};
    // Read the file before a synth is started for it.
    CBrevantaDoc opened;
    if (!OpenForPlayback(path, opened)) {
        context.exitCode = 1;
        return;
    }
    std::string error;
    std::unique_ptr<MidiSink> target = sound::MakeSink(options, &error);
    if (!target) {
        std::cerr << "brevanta-cli: " << error << '\n';
        context.exitCode = 2;
        return;
    }

    CBrevantaDoc doc;
#ifdef _WIN32
    winmm::TimerClock clock;
#else
    RealClock clock;
#endif
    Sequencer sequencer(clock);
    PlaybackHost host(sequencer, target.get());
    HeldNotes sink(target.get());
    CBrevantaView view(doc, host, &sink);
    sequencer.Attach(view);
    sequencer.FollowOutput();
    if (!view.GetMidiOutput().IsOpen()) {
        // The view has shown the platform's text when there is one.
        if (MidiOpenMessage(sink.OpenResult()).empty()) {
            std::cerr << "brevanta-cli: cannot open the MIDI output (code " << sink.OpenResult()
                      << ")\n";
        }
        context.exitCode = 1;
        return;
    }
    // The view's constructor resets the stop point and the bar length: the pattern comes after.
    doc = opened;

    g_playing = 1;

    // Whatever the first step touches is made ready before the clock starts: the held
    // messages' room, and the sink's own (the synth loads its drum kit when it opens).
    sink.Reserve(kSlots * 2);
    // The progress line is redrawn in place for a person watching; a pipe or a log file gets
    // none of it.
    const bool showProgress = isatty(STDERR_FILENO) != 0;
    if (showProgress) {
        ShowProgress(1, loops, view, doc.UsedColumns());
        midLine->store(true);
    }
    int pass = 1;
    std::string failure;
    // A sound server that goes away has said so through the sink; playback goes on.
    bool lost = false;
    // Each step's notes leave from the sequencer thread as soon as the step has run.
    sequencer.SetObserver([&](const Sequencer::Tick& tick) {
        const StepOutcome& step = tick.outcome;
        if (step.newPass && loops > 0 && pass >= loops) {
            sink.Drop();  // the first column of a pass that was not asked for
            sequencer.Stop();
            return;
        }
        target->StepTime(tick.due);
        sink.Release();
        target->StepTime({});
        failure = target->Failure();
        lost = lost || target->ServerLost();
        if (!failure.empty() || step.ended) {
            sequencer.Stop();
            return;
        }
        if (step.newPass) {
            ++pass;
        }
        if (showProgress) {
            ShowProgress(pass, loops, view, doc.UsedColumns());
            midLine->store(true);
        }
    });
    sequencer.Launch(brevanta::RaiseStepThread);
    // Asking for a priority may take a round trip to RealtimeKit: before the clock starts.
    sequencer.WaitLaunched();
    {
        const ViewLock::Hold hold(doc.Lock());
        view.OnPlay();
    }
    // Slices short enough that Ctrl+C is seen at once; the steps do not wait for this thread.
    constexpr auto kSlice = std::chrono::milliseconds(50);
    while (sequencer.Running() && !g_interrupted) {
        std::this_thread::sleep_for(kSlice);
    }
    {
        const ViewLock::Hold hold(doc.Lock());
        view.OnStop();
    }
    sequencer.Shutdown();
    sink.Release();  // the Stop of Ctrl+C or of the last loop
    // The last notes sound before the program ends.
    target->Drain();
    if (showProgress) {
        std::cerr << '\n';
    }
    if (const SinkStatus status = target->Status(); options.verbose && status.underruns >= 0) {
        std::cerr << "brevanta-cli: " << status.underruns
                  << (status.underruns == 1 ? " underrun" : " underruns")
                  << ": the sound server found the stream empty that often\n";
    }
    if (!failure.empty()) {
        std::cerr << "brevanta-cli: " << failure << '\n';
        context.exitCode = 1;
    }
    if (lost || target->ServerLost()) {
        context.exitCode = 1;
    }
}

}  // namespace

void AddPlaybackCommands(CLI::App& app, CommandContext& context) {
    auto* steps = app.add_subcommand(
        "steps", "Run playback steps without waiting and print what each step plays");
    auto stepsPath = std::make_shared<std::string>();
    auto count = std::make_shared<int>(kDefaultStepCount);
    steps->add_option("FILE", *stepsPath, "Pattern file (.beat)")->required();
    steps->add_option("--count", *count, "Number of steps")
        ->check(WholeNumber(0))
        ->capture_default_str();
    steps->footer(
        "Each line: <ms> <strip> <column> followed by <note>:<velocity> for every note sent.\n"
        "A line \"end\" follows the step at which the end point stops playback.");
    steps->callback([&context, stepsPath, count] { RunSteps(*stepsPath, *count, context); });

    auto* play = app.add_subcommand("play", "Play a pattern in real time until Ctrl+C");
    auto playPath = std::make_shared<std::string>();
    auto options = std::make_shared<sound::SinkOptions>();
    auto loops = std::make_shared<int>(0);
    play->add_option("FILE", *playPath, "Pattern file (.beat)")->required();
    AddSinkOptions(play, *options);
    play->add_option("--loops", *loops,
                     "Stop after this many passes through the pattern (default: until Ctrl+C "
                     "or the end point)")
        ->check(WholeNumber(1));
    play->add_flag("--midi-clock", options->midiClock,
                   "Send MIDI clock with the notes of a port or the recorder: Start, 24 clocks a "
                   "step, Stop");
    play->callback(
        [&context, playPath, options, loops] { RunPlay(*playPath, *options, *loops, context); });
}

}  // namespace brevanta::cli
