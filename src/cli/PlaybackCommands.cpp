#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <iomanip>
#include <iostream>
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
#include "JackMidiSink.h"
#include "MidiClockSink.h"
#include "MidiPortSink.h"
#include "SinkOptions.h"
#include "SyncAdapter.h"
#include "SyncChoice.h"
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

void ShowProgress(int pass, int loops, const CBrevantaView& view, int used,
                  const std::string& status = {}) {
    std::string text = "\rpass " + std::to_string(pass);
    if (loops > 0) {
        text += " of " + std::to_string(loops);
    }
    text += view.m_playStrip == kLowerStrip ? "  lower strip" : "  upper strip";
    text += "  column " + std::to_string(view.m_playColumn) + '/' + std::to_string(used);
    if (!status.empty()) {
        text += "  " + status;
    }
    std::cerr << text << "   " << std::flush;
}

#ifndef _WIN32
// The frame clock of a JACK MIDI output, which counts its server's frames; null for any other.
// A port has a clock only when it is a JACK port.
const FrameClock* JackFrames(MidiSink* sink) {
    if (auto* clocked = dynamic_cast<sound::MidiClockSink*>(sink)) {
        sink = &clocked->Target();
    }
    if (dynamic_cast<sound::JackMidiSink*>(sink) || dynamic_cast<sound::MidiPortSink*>(sink)) {
        return dynamic_cast<const FrameClock*>(sink->Clock());
    }
    return nullptr;
}
#endif

void RunPlay(const std::string& path, sound::SinkOptions options, int loops,
             const std::string& syncText, CommandContext& context) {
#ifndef _WIN32
    std::optional<sync::SyncChoice> syncChoice;
    if (!syncText.empty()) {
        std::string why;
        syncChoice = sync::ParseSyncChoice(syncText, &why);
        if (!syncChoice) {
            std::cerr << "brevanta-cli: --sync: " << why << '\n';
            context.exitCode = 2;
            return;
        }
    }
#else
    static_cast<void>(syncText);
#endif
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

    // Another program's time, followed from the first step: Start, Stop and Continue come
    // from it, and play waits for them until Ctrl+C.
#ifndef _WIN32
    std::unique_ptr<sync::SyncSource> source;
    std::unique_ptr<sync::SourceTime> sourceTime;
    if (syncChoice) {
        std::string why;
        source = sync::OpenSyncSource(*syncChoice, StepPeriodMs(doc.m_tempo) * 1e6,
                                      doc.m_beatsPerBar, &why);
        if (!source) {
            std::cerr << "brevanta-cli: cannot follow " << syncText << ": " << why << '\n';
            context.exitCode = 1;
            return;
        }
        sourceTime =
            std::make_unique<sync::SourceTime>(*source, JackFrames(target.get()), target.get());
        sequencer.Follow(sourceTime.get());
    }
    const auto statusText = [&source] { return source ? source->StatusText() : std::string(); };
    // A source that names no start (Link without start and stop) is followed at once; one
    // whose transport rolls already too.
    const bool waitForStart =
        syncChoice && !source->Snapshot().rolling &&
        !(syncChoice->kind == sync::SyncChoice::Link && !syncChoice->startStop);
#else
    const auto statusText = [] { return std::string(); };
    const bool waitForStart = false;
#endif
    const bool syncing = !statusText().empty();

    g_playing = 1;

    // Whatever the first step touches is made ready before the clock starts: the held
    // messages' room, and the sink's own (the synth loads its drum kit when it opens).
    sink.Reserve(kSlots * 2);
    // The progress line is redrawn in place for a person watching; a pipe or a log file gets
    // none of it.
    const bool showProgress = isatty(STDERR_FILENO) != 0;
    if (showProgress) {
        ShowProgress(1, loops, view, doc.UsedColumns(), statusText());
        midLine->store(true);
    }
    int pass = 1;
    // Set by the last step: the loops are done, the end point reached or the sink failed.
    std::atomic<bool> finished{false};
    std::string failure;
    // A sound server that goes away has said so through the sink; playback goes on.
    bool lost = false;
    // Each step's notes leave from the sequencer thread as soon as the step has run.
    sequencer.SetObserver([&](const Sequencer::Tick& tick) {
        const StepOutcome& step = tick.outcome;
        if (step.newPass && loops > 0 && pass >= loops) {
            sink.Drop();  // the first column of a pass that was not asked for
            finished = true;
            sequencer.Stop();
            return;
        }
        target->StepTime(tick.due);
        sink.Release();
        target->StepTime({});
        failure = target->Failure();
        lost = lost || target->ServerLost();
        if (!failure.empty() || step.ended) {
            finished = true;
            sequencer.Stop();
            return;
        }
        if (step.newPass) {
            ++pass;
        }
        if (showProgress) {
            ShowProgress(pass, loops, view, doc.UsedColumns(), statusText());
            midLine->store(true);
        }
    });
    sequencer.Launch(brevanta::RaiseStepThread);
    // Asking for a priority may take a round trip to RealtimeKit: before the clock starts.
    sequencer.WaitLaunched();
    if (!waitForStart) {
        const ViewLock::Hold hold(doc.Lock());
        view.OnPlay();
    }
    // Slices short enough that Ctrl+C is seen at once; the steps do not wait for this thread.
    constexpr auto kSlice = std::chrono::milliseconds(50);
    std::string shownStatus = statusText();
    while ((syncing ? !finished.load() : sequencer.Running()) && !g_interrupted) {
        std::this_thread::sleep_for(kSlice);
        // What the source does (lost, back) is said once, on a line of its own.
        if (std::string status = statusText(); status != shownStatus) {
            shownStatus = std::move(status);
            if (midLine->exchange(false)) {
                std::cerr << '\n';
            }
            std::cerr << "brevanta-cli: " << shownStatus << '\n';
        }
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
    if (options.verbose) {
        const long long dropped = sequencer.Dropped();
        const double worstMs =
            std::chrono::duration<double, std::milli>(sequencer.Worst().wake).count();
        std::cerr << "brevanta-cli: the step thread woke up to " << std::fixed
                  << std::setprecision(1) << worstMs << " ms late; " << dropped
                  << (dropped == 1 ? " step" : " steps") << " dropped\n";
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
    auto syncText = std::make_shared<std::string>();
#ifndef _WIN32
    play->add_option("--sync", *syncText,
                     "Follow another program's time: midi-clock[:PORT] (MIDI clock in; a JACK "
                     "MIDI output by its full name, else an ALSA port), jack-transport[:master] "
                     "(JACK transport; :master makes us its timebase master), link[:start-stop] "
                     "(Ableton Link; :start-stop also follows its Play and Stop). Playback then "
                     "waits for the source's start, until Ctrl+C");
#endif
    play->callback([&context, playPath, options, loops, syncText] {
        RunPlay(*playPath, *options, *loops, *syncText, context);
    });
}

}  // namespace brevanta::cli
