// Plays on real sound servers started here (PulseAudio, PipeWire, JACK) and prints what
// reached them: the built-in synth's notes heard of those sent, their onsets' distance from
// the step grid (quiet and with two CPU hogs per core), the latency from a step's deadline
// to its first sample (JACK, where the server's frames have times); JACK MIDI notes' error
// in frames at periods of 64, 256 and 1024; the MIDI clock's spacing.
//
//   server_bench [SECONDS]
#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FluidSynthSink.h"
#include "JackMidiSink.h"
#include "MidiClockSink.h"
#include "MidiOutput.h"
#include "ServerCapture.h"
#include "SoundServer.h"
#include "ThreadPriority.h"

namespace {

using namespace brevanta;
using testbed::ServerKind;
using testbed::SoundServer;
using Clock = std::chrono::steady_clock;

// The 24 ms are written out again in kStepFrames and in both step counts below, so a new step
// length has to be changed in all of these places.
constexpr auto kStep = std::chrono::milliseconds(24);  // tempo 100
constexpr int kRate = 48000;
// 48000 * 24 / 1000 = 1152 frames, with no remainder, so the grid measured in frames does not
// drift from the one in milliseconds.
constexpr int kStepFrames = kRate * 24 / 1000;
constexpr int kNoteEvery = 10;  // steps between notes: each note's sound ends before the next
// Packed with the status in the low byte: 0x99 is note-on on channel 10, then note 42, then
// velocity 100. JackMidi finds the notes again by that status byte.
constexpr std::uint32_t kHiHat = 0x99u | 42u << 8 | 100u << 16;

// Busy processes, two per core, for the loaded runs; ended with the object.
class Hogs {
  public:
    explicit Hogs(bool on) {
        // hardware_concurrency() may return 0 when the count is unknown; the maximum then still
        // gives two hogs. With on false the count is 0 and nothing is forked.
        const unsigned count = on ? 2 * std::max(1u, std::thread::hardware_concurrency()) : 0;
        for (unsigned i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                execlp("sh", "sh", "-c", "while :; do :; done", nullptr);
                // Reached only if the shell could not be started. _exit leaves out the exit
                // handlers and the output buffers copied from the parent, which would otherwise be
                // printed twice.
                _exit(127);
            }
            m_pids.push_back(pid);
        }
    }
    ~Hogs() {
        for (pid_t pid : m_pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // A copy would signal and wait for the same processes a second time.
    Hogs(const Hogs&) = delete;
    Hogs& operator=(const Hogs&) = delete;

  private:
    std::vector<pid_t> m_pids;
};

// Steps as playback runs them: each at its deadline, a note every kNoteEvery steps. The
// deadlines of the notes are returned.
std::vector<Clock::time_point> PlaySteps(MidiSink& sink, int steps) {
    const sound::StepThreadPriority priority;
    std::vector<Clock::time_point> notes;
    // The first deadline lies 100 ms ahead, which leaves room for the Start message before the
    // first note falls due.
    auto deadline = Clock::now() + std::chrono::milliseconds(100);
    sink.Transport(MidiTransport::Start, kStep);
    for (int i = 0; i < steps; ++i) {
        std::this_thread::sleep_until(deadline);
        // The step's time is set before Send and cleared after it, so the note goes out with its
        // deadline and not with the moment this thread happened to wake.
        sink.StepTime(deadline);
        if (i % kNoteEvery == 0) {
            sink.Send(kHiHat);
            notes.push_back(deadline);
        }
        sink.StepTime({});
        // Counted on from the previous deadline, not from now, so a late wake-up delays one step
        // and does not shift those after it.
        deadline += kStep;
    }
    // The loop has left deadline one step past the last one, so the last step keeps its full
    // length before Stop is sent.
    std::this_thread::sleep_until(deadline);
    sink.Transport(MidiTransport::Stop, kStep);
    sink.Drain();
    return notes;
}

// Takes p from 0 to 1 and returns a value of the set itself, rounding the rank down without
// interpolating: for 250 values and p = 0.99, 0.99 * 249 = 246.51 gives index 246. 0.0 gives the
// minimum and 1.0 the maximum. The vector is a copy, so sorting leaves the caller's order alone.
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        // An empty set also reads as 0, so an error of 0.00 means something only beside a count of
        // notes heard.
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void PrintGrid(const char* what, const std::vector<std::int64_t>& onsets, double stepFrames,
               double framesPerMs) {
    std::vector<double> errors;
    for (double error : testbed::GridErrors(onsets, stepFrames)) {
        // Early and late count alike. At 48 frames per millisecond, an error of -24 frames becomes
        // 0.5 ms.
        errors.push_back(std::fabs(error) / framesPerMs);
    }
    std::printf("    %-28s grid error p99 %.2f ms, max %.2f ms (goal: 1 ms)\n", what,
                Percentile(errors, 0.99), Percentile(errors, 1.0));
}

// Makes a quiet pass and then a loaded one, each with a server, recording and synth of its own. A
// failure to set up ends both passes for this server, and main goes on to the next.
void SynthOn(ServerKind kind, int seconds) {
    const char* name = testbed::ServerKindName(kind);
    if (!SoundServer::Installed(kind)) {
        std::printf("  %s: not installed\n", name);
        return;
    }
    std::printf("  %s, built-in synth:\n", name);
    // 60 seconds make 2500 steps and so 250 notes.
    const int steps = seconds * 1000 / 24;
    for (bool loaded : {false, true}) {
        // Declared first in the pass and so destroyed last, after the synth and the recording that
        // use it.
        SoundServer server(kind);
        if (!server.Start()) {
            std::printf("    cannot start: %s\n", server.Error().c_str());
            return;
        }
        sound::SynthOptions options;
        // PipeWire is played through its PulseAudio interface here, so only the JACK server takes
        // the other branch.
        options.audioDriver = kind == ServerKind::Jack ? "jack" : "pulseaudio";
        sound::FluidSynthSink synth(options);
        std::unique_ptr<testbed::JackCapture> jack;
        std::unique_ptr<testbed::PulseCapture> pulse;
        std::string error;
        if (kind == ServerKind::Jack) {
            jack = std::make_unique<testbed::JackCapture>(seconds + 10.0);
            if (!jack->Open(&error)) {
                std::printf("    %s\n", error.c_str());
                return;
            }
        } else {
            pulse = std::make_unique<testbed::PulseCapture>();
            if (!pulse->Open(server.MonitorSource(), kRate, &error)) {
                std::printf("    %s\n", error.c_str());
                return;
            }
        }
        // The recording is already running at this point, so the first note cannot come before it.
        if (synth.Open() != kMidiOpenOk) {
            std::printf("    synth: %s\n", synth.LastError().c_str());
            return;
        }
        if (jack) {
            // Has to follow Open, since the synth's ports do not exist on the server until then.
            jack->ConnectAudioFrom("fluidsynth", 5000);
        }
        // Started once the streams are set up, so the load falls on playback and not on the
        // opening. The hogs last until the end of the pass.
        const Hogs hogs(loaded);
        const std::vector<Clock::time_point> sent = PlaySteps(synth, steps);
        std::vector<float> audio;
        std::int64_t firstFrame = 0;
        if (jack) {
            audio = jack->Audio(&firstFrame);
        } else {
            pulse->Close();
            audio = pulse->Audio();
        }
        // The last argument is 4800 frames, or 100 ms, well under the 11520 frames between two
        // notes.
        const std::vector<std::int64_t> onsets = testbed::FindOnsets(audio, 0.01f, kRate / 10);
        std::printf("    %s: %s; notes heard %zu of %zu\n", loaded ? "loaded" : "quiet",
                    synth.Status().c_str(), onsets.size(), sent.size());
        PrintGrid(loaded ? "with two hogs per core:" : "quiet:", onsets, kNoteEvery * kStepFrames,
                  kRate / 1000.0);
        // Compares just the first onset with the first deadline, so both must exist.
        if (jack && !onsets.empty() && !sent.empty()) {
            // The server's frame times, against the steady clock of the deadlines.
            jack_client_t* client = jack_client_open("brevanta-bench", JackNoStartServer, nullptr);
            if (client) {
                // Read close to jack_get_time() below, because this pair of readings is what ties
                // the two clocks together.
                const auto now = Clock::now();
                const jack_time_t at = jack_frames_to_time(
                    client, static_cast<jack_nframes_t>(firstFrame + onsets.front()));
                // The first part is the onset relative to now, negative as it is past, and the
                // second is the time since the deadline. An onset 59980 ms ago for a deadline
                // 60000 ms ago gives -59980 + 60000 = 20 ms. Both JACK times are unsigned, so they
                // become doubles before the subtraction, which would otherwise wrap.
                const double ms =
                    (static_cast<double>(at) - static_cast<double>(jack_get_time())) / 1000.0 +
                    std::chrono::duration<double, std::milli>(now - sent.front()).count();
                std::printf("    latency, deadline to first sample: %.1f ms (goal: 30 ms)\n", ms);
                jack_client_close(client);
            }
        }
    }
}

// Gives each period a new server and compares the frames at which the events arrived with the note
// grid, so no audio or onset search is involved. A period that cannot be set up is skipped and the
// next one still runs.
void JackMidi(int seconds) {
    std::printf("  JACK MIDI, our own client (goal: within 1 frame):\n");
    for (int period : {64, 256, 1024}) {
        SoundServer server(ServerKind::Jack, {kRate, period});
        testbed::JackCapture capture;
        std::string error;
        if (!server.Start() || !capture.Open(&error)) {
            std::printf("    period %d: cannot start\n", period);
            continue;
        }
        // The clock sink wraps the JACK sink, so notes and clock ticks leave through one port. The
        // capture must be open by now, as its port name is the destination.
        auto clock = std::make_unique<sound::MidiClockSink>(
            std::make_unique<sound::JackMidiSink>(capture.MidiPortName()));
        if (clock->Open() != kMidiOpenOk) {
            std::printf("    period %d: cannot open the port\n", period);
            continue;
        }
        // A quarter of the synth's run for each period: 60 seconds give 625 steps, about 15
        // seconds, with 63 notes.
        const int steps = seconds * 1000 / 24 / 4;
        const std::vector<Clock::time_point> sent = PlaySteps(*clock, steps);
        clock->Close();
        std::vector<std::int64_t> notes, ticks;
        for (const testbed::CapturedMidi& event : capture.Midi()) {
            // 0xF8 is the MIDI timing clock. Other messages, such as Start and Stop, fall through
            // both tests and are not counted.
            if (event.bytes[0] == 0xF8) {
                ticks.push_back(event.frame);
            } else if (event.bytes[0] == 0x99) {
                notes.push_back(event.frame);
            }
        }
        std::vector<double> errors;
        for (double e : testbed::GridErrors(notes, kNoteEvery * kStepFrames)) {
            errors.push_back(std::fabs(e));
        }
        std::vector<double> spacing;
        // Starts at the second tick, so fewer than two ticks leave the spacing empty and it prints
        // as 0.
        for (std::size_t i = 1; i < ticks.size(); ++i) {
            spacing.push_back(static_cast<double>(ticks[i] - ticks[i - 1]));
        }
        std::printf(
            "    period %4d: notes %zu of %zu, error p99 %.0f, max %.0f frames; clock %.2f ticks a "
            "step, spacing %.0f to %.0f frames (even: %d)\n",
            period, notes.size(), sent.size(), Percentile(errors, 0.99), Percentile(errors, 1.0),
            static_cast<double>(ticks.size()) / steps, Percentile(spacing, 0.0),
            Percentile(spacing, 1.0), kStepFrames / 24);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to the minimum of 2 seconds.
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 60;
    std::printf("Sound servers, %d s a run at tempo 100, a closed hi-hat every %d steps\n", seconds,
                kNoteEvery);
    for (ServerKind kind : {ServerKind::PulseAudio, ServerKind::PipeWire, ServerKind::Jack}) {
        SynthOn(kind, seconds);
    }
    JackMidi(seconds);
    return 0;
}
