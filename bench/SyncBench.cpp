// How far from the source's own time the followers put the steps, over a long run, quiet and
// with CPU hogs: MIDI clock in through our JACK input (a sender on the same JACK server, steady
// and with 1 ms of jitter), JACK transport under a timebase master written in Python, and
// Ableton Link against LinkHut's metronome.
// Each figure is what the follower said, polled every millisecond as the sequencer would,
// against where the source put the next step: the clock's frame without its jitter, the
// master's beat. Then the same sources followed by the real `brevanta-cli play --sync`, a note
// on every step to a JACK MIDI capture on the source's server: each note's frame against the
// source's step (the clock's frame without its jitter, the master's beat from its own frames,
// LinkHut's click as the server has it), less the output's latency (whole periods of the
// server, the median's).
//
//   sync_bench [SECONDS] [play]   60 s a run; only through play with "play"; BENCH_HOGS=N for
//                                 N hogs instead of two per core
#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JackClockIn.h"
#include "JackClockSender.h"
#include "JackTransport.h"
#include "LinkHutRig.h"
#include "LinkSync.h"
#include "ServerCapture.h"
#include "SoundServer.h"
#include "TimingStats.h"
#include "TransportClient.h"

using brevanta::sync::ClockPlan;
using brevanta::sync::HutClick;
using brevanta::sync::JackClockIn;
using brevanta::sync::JackClockSender;
using brevanta::sync::JackTransport;
using brevanta::sync::LinkHutRig;
using brevanta::sync::LinkSync;
using brevanta::sync::SyncRequest;
using brevanta::sync::SyncSnapshot;
using brevanta::sync::TransportClient;
using brevanta::testbed::JackCapture;
using brevanta::testbed::ServerKind;
using brevanta::testbed::SoundServer;

namespace {

constexpr int kRate = 48000;

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

pid_t StartHogs(int count) {
    std::fflush(stdout);  // or the child writes what is buffered a second time
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        const std::string hogs = std::to_string(count);
        execlp("stress-ng", "stress-ng", "--cpu", hogs.c_str(), "--timeout", "3600s",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) {
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0 ? pid : 0;
}

void Print(const char* what, const std::vector<double>& errorsMs, const std::string& note,
           const char* counted = "polls") {
    std::printf("  %-34s %7zu %-6s  p99 %6.3f ms  max %6.3f ms%s\n", what, errorsMs.size(), counted,
                bench::Percentile(errorsMs, 0.99),
                errorsMs.empty() ? 0.0 : *std::max_element(errorsMs.begin(), errorsMs.end()),
                note.c_str());
}

// 120 BPM from our sender: each poll's next step against its clock's frame.
void MidiClock(double seconds, double jitterMs) {
    SoundServer server(ServerKind::Jack, {kRate, 256});
    JackClockSender sender;
    std::string why;
    if (!server.Start() || !sender.Open(&why)) {
        std::printf("  MIDI clock: no JACK server (%s)\n", server.Error().c_str());
        return;
    }
    JackClockIn in(sender.PortName());
    if (!in.Open(&why)) {
        std::printf("  MIDI clock: %s\n", why.c_str());
        return;
    }
    const int steps = static_cast<int>(seconds * 2) + 4;
    ClockPlan plan{120, jitterMs * kRate / 1000, 24 * steps, {{96, {0xFA}}}};
    std::vector<double> ideal;
    sender.Play(brevanta::sync::MakeClocks(plan, sender.Now() + kRate / 10, kRate, &ideal));
    std::vector<double> errors;
    while (!sender.Done()) {
        const SyncSnapshot s = in.Snapshot();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!s.rolling || !s.HasTempo() || s.phase.time < ideal[96 + 4]) {
            continue;
        }
        const int next = static_cast<int>(std::floor(s.phase.StepAt(s.phase.time))) + 1;
        const std::size_t clock = 96 + 24 * static_cast<std::size_t>(next);
        if (clock < ideal.size()) {
            errors.push_back(std::fabs(s.phase.TimeOfStep(next) - ideal[clock]) * 1000 / kRate);
        }
    }
    char what[64];
    std::snprintf(what, sizeof what, "MIDI clock (JACK), jitter %.0f ms", jitterMs);
    Print(what, errors,
          sender.Late() ? "  (" + std::to_string(sender.Late()) + " clocks sent late)" : "");
}

// Our follower's beat against the master's, frame by frame: the master's bars and beats come
// from the transport frame, to the whole tick.
void Transport(double seconds) {
    SoundServer server(ServerKind::Jack, {kRate, 256});
    if (!server.Start()) {
        std::printf("  JACK transport: no JACK server (%s)\n", server.Error().c_str());
        return;
    }
    JackTransport ours;
    std::string why;
    if (!ours.Open(&why)) {
        std::printf("  JACK transport: %s\n", why.c_str());
        return;
    }
    TransportClient master({"master", "120"});
    if (master.Line() != "ready") {
        std::printf("  JACK transport: no Python master\n");
        return;
    }
    master.Ask("start");
    std::optional<SyncRequest> start;
    for (int i = 0; i < 500 && !start; ++i) {
        start = ours.TakeRequest();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The master's own frames: where its beat 0 fell.
    std::int64_t cycle = -1;
    std::int64_t position = -1;
    std::istringstream(master.Ask("where")) >> cycle >> position;
    const auto zero = static_cast<double>(cycle - position);
    std::vector<double> errors;
    const double framesPerBeat = kRate * 60.0 / 120;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (start && std::chrono::steady_clock::now() < end) {
        const SyncSnapshot s = ours.Snapshot();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!s.rolling || s.phase.time < zero + kRate / 10) {
            continue;
        }
        const double beat = (s.phase.time - zero) / framesPerBeat;
        errors.push_back(std::fabs(s.phase.step - beat) * framesPerBeat * 1000 / kRate);
    }
    Print("JACK transport, Python master", errors, start ? "" : "  (it never started)");
}

// Our bar lines against LinkHut's metronome: each of its clicks, recorded at the JACK server,
// against our nearest step (root only: LinkHut runs in a network namespace of our own).
void Link(double seconds) {
    if (const std::string missing = LinkHutRig::Missing(); !missing.empty()) {
        std::printf("  Link: left out (%s)\n", missing.c_str());
        return;
    }
    SoundServer server(ServerKind::Jack, {kRate, 256});
    if (!server.Start()) {
        std::printf("  Link: no JACK server (%s)\n", server.Error().c_str());
        return;
    }
    LinkHutRig hut;
    JackCapture capture(seconds + 30);
    std::string why;
    if (!hut.Start(&why) || !capture.Open(&why) || !capture.ConnectAudioFrom("LinkHut", 5000)) {
        std::printf("  Link: %s\n", why.empty() ? "LinkHut's output never came" : why.c_str());
        return;
    }
    LinkSync ours(60e9 / 120, 4, true);
    ours.Enable(true);
    hut.Keys("a");
    hut.Keys("s");
    for (int i = 0; i < 1000 && ours.Snapshot().peers != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ours.ProposePlaying(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const SyncSnapshot now = ours.Snapshot();
    std::int64_t first = 0;
    const std::vector<float> audio = capture.Audio(&first);
    const double latency = LinkHutRig::LatencyMicros(kRate);
    const double linkAtZero = -ours.ToSteadyNs(0.0) / 1e3;
    std::vector<double> errors;
    int wrongBars = 0;
    for (const HutClick& click : brevanta::sync::FindHutClicks(audio, kRate)) {
        const double steadyNs = static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(
                capture.SampleTime(static_cast<std::int64_t>(click.index)).time_since_epoch())
                .count());
        const double heard = linkAtZero + steadyNs / 1e3 + latency;
        const double nearest = std::round(now.phase.StepAt(heard));
        errors.push_back(std::fabs(heard - now.phase.TimeOfStep(nearest)) / 1e3);
        wrongBars += click.bar != (std::fmod(nearest, 4.0) == 0.0);
    }
    Print("Link, LinkHut's clicks", errors,
          wrongBars ? "  (" + std::to_string(wrongBars) + " clicks off our bar lines)" : "",
          "clicks");
}

// A pattern with a note on every column of both strips (every step sounds), in a folder of its
// own.
std::string EveryStepPattern() {
    static std::string path;
    if (!path.empty()) {
        return path;
    }
    char folder[] = "/tmp/brevanta-sync-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        return "";
    }
    std::ifstream in(std::string(BREVANTA_TEST_DATA) + "/fast-ten.beat");
    std::stringstream text;
    text << in.rdbuf();
    std::string pattern = text.str();
    const std::string first = "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ";
    std::string every;
    for (int column = 0; column < 20; ++column) {
        every += "1 ";
    }
    pattern.replace(pattern.find(first), first.size(), every);
    // Tempo 45, a step of 506 ms, which a Link session may take from us when we join it.
    pattern.replace(pattern.find("<Tempo>\n     100"), 16, "<Tempo>\n     45");
    path = std::string(folder) + "/every-step.beat";
    std::ofstream(path) << pattern;
    return path;
}

// brevanta-cli play to the capture, following this source, ended by Ctrl+C after this long.
std::thread Play(const JackCapture& capture, const std::string& sync, double seconds) {
    const std::string command = "timeout -s INT " + std::to_string(seconds) +
                                " '" BREVANTA_CLI "' play '" + EveryStepPattern() +
                                "' --midi-out 'port:" + capture.MidiPortName() + "' --sync '" +
                                sync + "' >/dev/null 2>&1";
    return std::thread(
        [command] { [[maybe_unused]] const int status = std::system(command.c_str()); });
}

// The output's latency: the median distance in whole periods.
double WholePeriods(std::vector<double> apart, int period) {
    if (apart.empty()) {
        return 0.0;
    }
    std::nth_element(apart.begin(), apart.begin() + apart.size() / 2, apart.end());
    return std::round(apart[apart.size() / 2] / period) * period;
}

// Each note's distance from its step, the latency off, in ms.
std::vector<double> LessLatency(const std::vector<double>& apart, int period) {
    const double latency = WholePeriods(apart, period);
    std::vector<double> errors;
    for (double a : apart) {
        errors.push_back(std::fabs(a - latency) * 1000 / kRate);
    }
    return errors;
}

void PlayMidiClock(double seconds, double jitterMs) {
    SoundServer server(ServerKind::Jack, {kRate, 256});
    JackClockSender sender;
    JackCapture capture(seconds + 30);
    std::string why;
    if (!server.Start() || !sender.Open(&why) || !capture.Open(&why)) {
        std::printf("  play, MIDI clock: no JACK server (%s)\n", server.Error().c_str());
        return;
    }
    std::thread play = Play(capture, "midi-clock:" + sender.PortName(), seconds + 8);
    if (!brevanta::testbed::WaitForJackConnection(sender.PortName(), std::chrono::seconds(30))) {
        std::printf("  play, MIDI clock: play never connected its input\n");
        play.join();
        return;
    }
    constexpr int kPreroll = 4;
    const int steps = static_cast<int>(seconds * 2);
    ClockPlan plan{
        120, jitterMs * kRate / 1000, 24 * (kPreroll + steps), {{24 * kPreroll, {0xFA}}}};
    std::vector<double> ideal;
    sender.Play(brevanta::sync::MakeClocks(plan, sender.Now() + kRate / 10, kRate, &ideal));
    play.join();
    const double step = kRate / 2.0;
    const double first = ideal[24 * kPreroll];
    std::vector<double> apart;
    for (std::int64_t note : brevanta::testbed::MidiFrames(capture.Midi(), 0x99)) {
        // The step it is nearest to: the latency is far less than half a step.
        const double k = std::round((static_cast<double>(note) - first) / step);
        const auto clock = static_cast<std::size_t>(24 * (kPreroll + k));
        if (k >= 0 && clock < ideal.size()) {
            apart.push_back(static_cast<double>(note) - ideal[clock]);
        }
    }
    char what[64];
    std::snprintf(what, sizeof what, "play, MIDI clock, jitter %.0f ms", jitterMs);
    Print(what, LessLatency(apart, 256),
          sender.Late() ? "  (" + std::to_string(sender.Late()) + " clocks sent late)" : "",
          "notes");
}

void PlayTransport(double seconds) {
    SoundServer server(ServerKind::Jack, {kRate, 256});
    JackCapture capture(seconds + 30);
    std::string why;
    if (!server.Start() || !capture.Open(&why)) {
        std::printf("  play, JACK transport: no JACK server (%s)\n", server.Error().c_str());
        return;
    }
    std::thread play = Play(capture, "jack-transport", seconds + 6);
    brevanta::testbed::WaitForJackConnection(capture.MidiPortName(), std::chrono::seconds(30));
    TransportClient master({"master", "120"});
    master.Line();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    master.Ask("start");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::int64_t cycle = -1;
    std::int64_t position = -1;
    std::istringstream(master.Ask("where")) >> cycle >> position;
    play.join();
    const double framesPerBeat = kRate / 2.0;
    std::vector<double> apart;
    for (std::int64_t note : brevanta::testbed::MidiFrames(capture.Midi(), 0x99)) {
        apart.push_back(std::fmod(static_cast<double>(note - (cycle - position)), framesPerBeat));
    }
    Print("play, JACK transport, Python master", LessLatency(apart, 256),
          cycle < 0 ? "  (it never rolled)" : "", "notes");
}

void PlayLink(double seconds) {
    if (const std::string missing = LinkHutRig::Missing(); !missing.empty()) {
        std::printf("  play, Link: left out (%s)\n", missing.c_str());
        return;
    }
    SoundServer server(ServerKind::Jack, {kRate, 256});
    if (!server.Start()) {
        std::printf("  play, Link: no JACK server (%s)\n", server.Error().c_str());
        return;
    }
    LinkHutRig hut;
    JackCapture capture(seconds + 30);
    std::string why;
    if (!hut.Start(&why) || !capture.Open(&why) || !capture.ConnectAudioFrom("LinkHut", 5000)) {
        std::printf("  play, Link: %s\n",
                    why.empty() ? "LinkHut's output never came" : why.c_str());
        return;
    }
    hut.Keys("a");
    hut.Keys("s");
    // This thread is in LinkHut's namespace: play, started from it, too.
    std::thread play = Play(capture, "link:start-stop", seconds + 4);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    hut.Keys("Space");
    play.join();
    std::int64_t first = 0;
    const std::vector<float> audio = capture.Audio(&first);
    const double latency = LinkHutRig::LatencyMicros(kRate) * kRate / 1e6;
    std::vector<double> heard;
    for (const HutClick& click : brevanta::sync::FindHutClicks(audio, kRate)) {
        heard.push_back(static_cast<double>(first + static_cast<std::int64_t>(click.index)) +
                        latency);
    }
    std::vector<double> apart;
    for (std::int64_t note : brevanta::testbed::MidiFrames(capture.Midi(), 0x99)) {
        const auto at = std::lower_bound(heard.begin(), heard.end(), static_cast<double>(note));
        // Ours come a latency of whole periods after its clicks at most a step: the one before.
        if (at != heard.begin()) {
            apart.push_back(static_cast<double>(note) - *(at - 1));
        }
    }
    Print("play, Link, LinkHut's clicks", LessLatency(apart, 256),
          heard.empty() ? "  (no clicks)" : "", "notes");
}

void AllThroughPlay(double seconds) {
    PlayMidiClock(seconds, 0);
    PlayMidiClock(seconds, 1);
    PlayTransport(seconds);
    PlayLink(seconds);
}

void All(double seconds) {
    MidiClock(seconds, 0);
    MidiClock(seconds, 1);
    Transport(seconds);
    Link(seconds);
}

void Run(double seconds, bool playOnly) {
    if (!playOnly) {
        All(seconds);
    }
    AllThroughPlay(seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const bool playOnly = argc > 2 && std::string(argv[2]) == "play";
    std::printf("Phase error of the sync sources, %.0f s a run, JACK dummy driver, 256 frames:\n",
                seconds);
    std::printf("quiet (load average %s):\n", LoadAverage().c_str());
    Run(seconds, playOnly);
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    const char* hogsSet = std::getenv("BENCH_HOGS");
    const int hogs = hogsSet ? std::atoi(hogsSet) : static_cast<int>(2 * cores);
    const pid_t stress = StartHogs(hogs);
    if (stress > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::printf("loaded, %d stress-ng hogs (load average %s):\n", hogs, LoadAverage().c_str());
        Run(seconds, playOnly);
        kill(-stress, SIGTERM);
        waitpid(stress, nullptr, 0);
    } else {
        std::printf("loaded: no stress-ng\n");
    }
    return 0;
}
