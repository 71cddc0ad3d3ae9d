// Plays the built-in synth on real sound servers started here (PulseAudio with a null sink,
// PipeWire through its PulseAudio server and through its JACK library, JACK on its dummy
// driver) and prints what reached each server, recorded by the test bed's capture clients:
// the notes heard of those sent, the onsets' distance from the step grid (p99 and max, quiet
// and with two CPU hogs per core), the latency from a step's deadline to its first sample
// at the server, and on PulseAudio how often the server found the synth's stream empty.
//
// The grid is the steps' deadlines on the steady clock, placed where it fits the onsets best:
// each onset's latency against the middle of the latencies' range (the outer 1 % either side
// left out, so that one late note does not move the grid). A note starts on a block of 64
// frames, so where the notes fall on two neighbouring blocks (a followed clock moves them
// from one to the next) the grid lies between them.
//
// A server's clock is measured from the recording (its samples against the steady clock) and
// printed in parts per million; where it runs apart, the grid in the recording's own frames
// is printed too, since following that clock moves the notes there.
//
//   server_synth_bench [SECONDS [SERVER [quiet|loaded]]]
//   SERVER: pulseaudio, pipewire, pipewire-jack or jack (default: all of them)
//
// BENCH_BUFFER_MS and BENCH_SCHEDULE_MS set the synth's buffering and its latency after the
// deadline instead of the defaults; BENCH_RATE the servers' sample rate (48000; at 40000 a
// frame of PulseAudio's null sink is a whole number of microseconds, so that it keeps the
// system clock's time exactly); BENCH_PERIOD the servers' period or quantum in frames (256);
// BENCH_DEBUG=1 prints each onset's distance from its deadline.
#include <fcntl.h>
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
#include "MidiOutput.h"
#include "ServerCapture.h"
#include "SoundServer.h"
#include "ThreadPriority.h"
#include "TimingStats.h"

namespace {

using namespace brevanta;
using testbed::ServerKind;
using testbed::SoundServer;
using Clock = std::chrono::steady_clock;

constexpr auto kStep = std::chrono::milliseconds(24);  // tempo 100
const int kRate = std::getenv("BENCH_RATE") ? std::atoi(std::getenv("BENCH_RATE")) : 48000;
const int kPeriod = std::getenv("BENCH_PERIOD") ? std::atoi(std::getenv("BENCH_PERIOD")) : 256;
const int kStepFrames = kRate * 24 / 1000;
constexpr int kNoteEvery = 10;  // steps between notes: each note's sound ends before the next
constexpr int kNote = 37;       // side stick: a sharp attack

// Busy processes, two per core, for the loaded runs (stress-ng where it is installed);
// ended with the object.
class Hogs {
  public:
    explicit Hogs(bool on) {
        if (!on) {
            return;
        }
        const unsigned count = 2 * std::max(1u, std::thread::hardware_concurrency());
        const pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            // Its note that it was ended early is no figure.
            const int quiet = open("/dev/null", O_WRONLY);
            if (quiet >= 0) {
                dup2(quiet, STDERR_FILENO);
            }
            const std::string workers = std::to_string(count);
            execlp("stress-ng", "stress-ng", "--quiet", "--cpu", workers.c_str(), nullptr);
            _exit(127);
        }
        m_pid = pid;
    }
    ~Hogs() {
        if (m_pid > 0) {
            kill(-m_pid, SIGTERM);
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Hogs(const Hogs&) = delete;
    Hogs& operator=(const Hogs&) = delete;

  private:
    pid_t m_pid = -1;
};

// Steps as playback runs them, on a thread of their own at playback's priority: each at its
// deadline, a note every kNoteEvery steps. Returns the notes' deadlines.
std::vector<Clock::time_point> PlaySteps(MidiSink& sink, int steps) {
    std::vector<Clock::time_point> notes;
    std::thread player([&] {
        sound::RaiseStepThread();
        auto deadline = Clock::now() + std::chrono::milliseconds(50);
        for (int i = 0; i < steps; ++i) {
            std::this_thread::sleep_until(deadline);
            sink.StepTime(deadline);
            if (i % kNoteEvery == 0) {
                sink.Send(CMidiOutput::PackNoteOn(kNote, 110));
                notes.push_back(deadline);
            }
            sink.StepTime({});
            deadline += kStep;
        }
        std::this_thread::sleep_until(deadline);
    });
    player.join();
    return notes;
}

struct Case {
    const char* name;
    ServerKind kind;
    const char* driver;
};

void Run(const Case& c, int seconds, bool loaded) {
    SoundServer server(c.kind, {kRate, kPeriod});
    if (!server.Start()) {
        std::printf("  %-14s cannot start: %s\n", c.name, server.Error().c_str());
        return;
    }
    const bool jack = std::string(c.driver) == "jack";
    std::unique_ptr<testbed::JackCapture> jackCapture;
    std::unique_ptr<testbed::PulseCapture> pulseCapture;
    std::string error;
    if (jack) {
        jackCapture = std::make_unique<testbed::JackCapture>(seconds + 20.0);
        if (!jackCapture->Open(&error)) {
            std::printf("  %-14s %s\n", c.name, error.c_str());
            return;
        }
    } else {
        pulseCapture = std::make_unique<testbed::PulseCapture>();
        if (!pulseCapture->Open(server.MonitorSource(), kRate, &error)) {
            std::printf("  %-14s %s\n", c.name, error.c_str());
            return;
        }
    }
    sound::SynthOptions options;
    options.audioDriver = c.driver;
    // Other settings than the defaults, to compare.
    if (const char* ms = std::getenv("BENCH_BUFFER_MS")) {
        options.bufferMs = std::atoi(ms);
    }
    if (const char* ms = std::getenv("BENCH_SCHEDULE_MS")) {
        options.scheduleLatencyMs = std::atoi(ms);
    }
    sound::FluidSynthSink synth(options, [](const std::string& line) {
        std::fprintf(stderr, "synth: %s\n", line.c_str());
    });
    if (synth.Open() != kMidiOpenOk) {
        std::printf("  %-14s synth: %s\n", c.name, synth.LastError().c_str());
        return;
    }
    if (jackCapture && !jackCapture->ConnectAudioFrom("Brevanta synth", 10000)) {
        std::printf("  %-14s the synth's JACK port never came\n", c.name);
        return;
    }
    std::vector<Clock::time_point> sent;
    {
        const Hogs hogs(loaded);
        // A moment for the hogs and the streams to settle, as a user's first Play comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        sent = PlaySteps(synth, seconds * 1000 / 24);
        synth.Drain();
    }
    std::vector<float> audio;
    if (jackCapture) {
        audio = jackCapture->Audio(nullptr);
    } else {
        pulseCapture->Close();
        audio = pulseCapture->Audio();
    }
    const std::vector<std::int64_t> onsets = testbed::FindOnsets(audio, 0.01f, kRate / 10);
    std::vector<double> frameGrid;
    for (double e : testbed::GridErrors(onsets, kNoteEvery * kStepFrames)) {
        frameGrid.push_back(std::fabs(e) * 1000.0 / kRate);
    }
    // Where each onset lay on the steady clock.
    const auto sampleTime = [&](std::int64_t index) {
        return jackCapture ? jackCapture->SampleTime(index) : pulseCapture->SampleTime(index);
    };
    std::vector<Clock::time_point> heardAt;
    for (std::int64_t onset : onsets) {
        heardAt.push_back(sampleTime(onset));
    }
    // Latency: each onset against its step's deadline, on the steady clock. An onset belongs
    // to the note whose deadline lies nearest the usual latency before it, so that a note the
    // recording missed (its frames lost) does not pair all that follow with the wrong one.
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    std::vector<double> sinceLast;
    for (const Clock::time_point at : heardAt) {
        const auto next = std::upper_bound(sent.begin(), sent.end(), at);
        if (next != sent.begin()) {
            sinceLast.push_back(ms(at - *(next - 1)));
        }
    }
    const double usual = bench::Percentile(sinceLast, 0.5);
    std::vector<std::size_t> note(heardAt.size(), 0);
    std::vector<double> latency;
    std::vector<bool> matched(sent.size(), false);
    for (std::size_t i = 0; i < heardAt.size() && !sent.empty(); ++i) {
        const double stepMs = ms(kStep) * kNoteEvery;
        const double index = std::round((ms(heardAt[i] - sent.front()) - usual) / stepMs);
        note[i] =
            static_cast<std::size_t>(std::clamp(index, 0.0, static_cast<double>(sent.size() - 1)));
        matched[note[i]] = true;
        latency.push_back(ms(heardAt[i] - sent[note[i]]));
    }
    const auto heard = static_cast<std::size_t>(std::count(matched.begin(), matched.end(), true));
    std::vector<double> grid;
    const double median = bench::Percentile(latency, 0.5);
    const double middle =
        (bench::Percentile(latency, 0.01) + bench::Percentile(latency, 0.99)) / 2.0;
    for (double l : latency) {
        grid.push_back(std::fabs(l - middle));
    }
    const testbed::SourceClock serverClock =
        pulseCapture ? pulseCapture->Clock() : jackCapture->Clock();
    const double ppm = serverClock.Ppm(kRate);
    if (std::getenv("BENCH_DEBUG")) {
        const Clock::time_point origin = sent.empty() ? Clock::time_point{} : sent.front();
        for (std::size_t i = 0; i < heardAt.size(); ++i) {
            std::printf("onset %8.1f ms, %.2f ms after the deadline of note %zu\n",
                        ms(heardAt[i] - origin), latency[i], note[i]);
        }
        const Clock::time_point end = sampleTime(static_cast<std::int64_t>(audio.size()));
        if (jackCapture) {
            std::int64_t first = 0;
            jackCapture->Audio(&first);
            for (const std::int64_t missed : jackCapture->MissedCycles()) {
                std::printf("the server ran a cycle without the recording %.3f s in\n",
                            static_cast<double>(missed - first) / kRate);
            }
        }
        std::printf("recorded %.1f s, ending %.1f ms before now\n",
                    static_cast<double>(audio.size()) / kRate,
                    std::chrono::duration<double, std::milli>(Clock::now() - end).count());
    }
    std::printf(
        "  %-14s %-6s %4zu/%-4zu heard  grid p99 %5.2f max %5.2f ms  latency %5.1f ms (%.1f to "
        "%.1f)  [%s, %.0f Hz, %d periods asked, %.1f ms taken]\n",
        c.name, loaded ? "loaded" : "quiet", heard, sent.size(), bench::Percentile(grid, 0.99),
        bench::Percentile(grid, 1.0), median, bench::Percentile(latency, 0.0),
        bench::Percentile(latency, 1.0), synth.AudioDriver().c_str(), synth.SampleRate(),
        synth.BufferPeriods(), synth.Status().bufferMs);
    std::printf("  %-14s %-6s server clock %+4.0f ppm", "", "", ppm);
    if (synth.AudioDriver() == "pulseaudio") {
        std::printf(", the synth's stream ran dry %d times", synth.TimesRanDry());
    }
    if (serverClock.losses > 0) {
        std::printf(", the recording lost %.1f ms of its frames in %d gaps",
                    serverClock.lostNs / 1e6, serverClock.losses);
    }
    if (std::fabs(ppm) >= 5.0 || serverClock.losses > 0) {
        std::printf(", in the recording's frames: grid p99 %5.2f max %5.2f ms",
                    bench::Percentile(frameGrid, 0.99), bench::Percentile(frameGrid, 1.0));
    }
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 60;
    const std::string only = argc > 2 ? argv[2] : "";
    const std::string load = argc > 3 ? argv[3] : "";
    const Case cases[] = {
        {"pulseaudio", ServerKind::PulseAudio, "pulseaudio"},
        {"pipewire", ServerKind::PipeWire, "pulseaudio"},
        {"pipewire-jack", ServerKind::PipeWire, "jack"},
        {"jack", ServerKind::Jack, "jack"},
    };
    if (only.empty()) {
        std::printf(
            "Built-in synth on sound servers: %d s a run at tempo 100, a note every %d steps\n"
            "(goals: every note heard, grid error <= 1 ms, latency <= 30 ms)\n",
            seconds, kNoteEvery);
        std::fflush(stdout);
        // Each case in a process of its own: PipeWire's JACK library replaces JACK's.
        for (const Case& c : cases) {
            for (const char* mode : {"quiet", "loaded"}) {
                const std::string command = std::string(argv[0]) + " " + std::to_string(seconds) +
                                            " " + c.name + " " + mode;
                if (std::system(command.c_str()) != 0) {
                    std::printf("  %-14s %-6s failed\n", c.name, mode);
                }
            }
        }
        return 0;
    }
    for (const Case& c : cases) {
        if (only != c.name) {
            continue;
        }
        if (!SoundServer::Installed(c.kind)) {
            std::printf("  %-14s not installed\n", c.name);
            return 0;
        }
        // The synth's JACK driver then loads PipeWire's JACK library.
        if (std::string why; std::string(c.driver) == "jack" && c.kind == ServerKind::PipeWire &&
                             !testbed::UsePipeWireJack(argv, &why)) {
            std::printf("  %-14s %s\n", c.name, why.c_str());
            return 0;
        }
        Run(c, seconds, load == "loaded");
        return 0;
    }
    std::fprintf(stderr, "server_synth_bench: no server named %s\n", only.c_str());
    return 2;
}
