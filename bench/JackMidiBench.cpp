// JACK MIDI and MIDI clock, measured where they arrive: brevanta-cli play sends to a JACK
// port on a JACK server started here (dummy driver) at periods of 64, 256 and 1024 frames,
// and a capture client records the frame of every event. Prints the notes' distance from
// the step grid in frames and the clock's spacing; then the clock's spacing through the
// recorder, which its own thread times.
//
//   jack_midi_bench BREVANTA_CLI PATTERN SECONDS WORK_DIR
//
// BENCH_PERIOD=N plays at that period only; BENCH_DEBUG=1 prints each note's distance from
// the grid; BENCH_SERVER=pipewire plays to PipeWire (its dummy driver, the period its quantum)
// through its JACK library instead of JACK.
// The pattern must sound one note on every step at tempo 100 (bench/data/every-step.beat).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FrameJudge.h"
#include "ServerCapture.h"
#include "SoundServer.h"

namespace {

using brevanta::testbed::CapturedMidi;
using brevanta::testbed::JackCapture;
using brevanta::testbed::ServerKind;
using brevanta::testbed::SoundServer;
using brevanta::testbed::UsePipeWireJack;

constexpr int kRate = 48000;
constexpr double kStepFrames = kRate * 0.024;  // tempo 100
constexpr int kClocksPerStep = 24;
constexpr int kStepsPerPass = 56;

struct Spread {
    double mean = 0;
    double p99 = 0;
    double max = 0;
};

// Of the absolute values.
Spread SpreadOf(std::vector<double> values) {
    Spread s;
    if (values.empty()) {
        return s;
    }
    for (double& v : values) {
        s.mean += v;
        v = std::abs(v);
    }
    s.mean /= static_cast<double>(values.size());
    std::sort(values.begin(), values.end());
    s.p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
    s.max = values.back();
    return s;
}

std::string g_log = "/dev/null";  // what play says
ServerKind g_server = ServerKind::Jack;

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

int Play(const std::string& cli, const std::string& pattern, int loops, const std::string& out) {
    const std::string command = Quoted(cli) + " play " + Quoted(pattern) + " --loops " +
                                std::to_string(loops) + " --midi-out " + Quoted(out) +
                                " --midi-clock 2>>" + Quoted(g_log);
    return std::system(command.c_str());
}

// How many clocks fell in each step: between one note's frame (or time) and the next.
void ClocksPerStep(const std::vector<double>& notes, const std::vector<double>& clocks, double step,
                   int* low, int* high) {
    *low = 1 << 30;
    *high = 0;
    std::size_t c = 0;
    for (std::size_t i = 0; i + 1 < notes.size(); ++i) {
        const double half = step / kClocksPerStep / 2;
        while (c < clocks.size() && clocks[c] < notes[i] - half) {
            ++c;
        }
        int count = 0;
        while (c < clocks.size() && clocks[c] < notes[i + 1] - half) {
            ++count;
            ++c;
        }
        const int steps = static_cast<int>(std::lround((notes[i + 1] - notes[i]) / step));
        count /= std::max(1, steps);
        *low = std::min(*low, count);
        *high = std::max(*high, count);
    }
}

void PrintClock(const char* label, const std::vector<double>& clocks, double spacing,
                const char* unit, int low, int high) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < clocks.size(); ++i) {
        gaps.push_back(clocks[i] - clocks[i - 1]);
    }
    double mean = 0;
    for (double g : gaps) {
        mean += g;
    }
    mean /= std::max<double>(1, static_cast<double>(gaps.size()));
    // Against the mean: the server's frames may run a little off the nominal rate.
    std::vector<double> off;
    for (double g : gaps) {
        off.push_back(g - mean);
    }
    const Spread s = SpreadOf(off);
    std::printf(
        "  %-24s %6zu clocks, spacing mean %.3f %s (ideal %.3f), off the mean p99 %.2f max %.2f %s;"
        " %d-%d clocks a step   goal 24, even   %s\n",
        label, clocks.size(), mean, unit, spacing, s.p99, s.max, unit, low, high,
        low == kClocksPerStep && high == kClocksPerStep ? "ok" : "MISSED");
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    std::string five;
    in >> one >> five;
    return one + " " + five;
}

// stress-ng with this many CPU hogs, in a group of its own; 0 when it cannot start.
pid_t StartHogs(int count) {
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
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

// Plays at each period on a server of its own; prints the notes' distance from the grid.
void PlayPeriods(const std::string& cli, const std::string& pattern, double seconds, int loops,
                 int steps) {
    std::vector<int> periods = {64, 256, 1024};
    if (const char* only = std::getenv("BENCH_PERIOD")) {
        periods = {std::atoi(only)};
    }
    for (int period : periods) {
        SoundServer server(g_server, {kRate, period});
        if (!server.Start()) {
            std::printf("  period %4d: no %s server (%s)\n", period,
                        brevanta::testbed::ServerKindName(g_server), server.Error().c_str());
            continue;
        }
        JackCapture capture(seconds + 60);
        std::string error;
        if (!capture.Open(&error)) {
            std::printf("  period %4d: no capture (%s)\n", period, error.c_str());
            continue;
        }
        Play(cli, pattern, loops, "port:" + capture.MidiPortName());
        std::vector<double> notes;
        std::vector<double> clocks;
        for (const CapturedMidi& event : capture.Midi()) {
            if (event.bytes.size() == 3 && event.bytes[0] == 0x99) {
                notes.push_back(static_cast<double>(event.frame));
            } else if (event.bytes == std::vector<std::uint8_t>{0xF8}) {
                clocks.push_back(static_cast<double>(event.frame));
            }
        }
        // Each note on the fixed grid of the step period in the server's frames, anchored once
        // at the median offset: where the port places it, a listener's instrument plays it.
        std::vector<std::int64_t> frames(notes.begin(), notes.end());
        brevanta::testbed::JudgeSettings settings;
        settings.rate = kRate;
        settings.periodMs = 24.0;
        settings.noteSteps = brevanta::testbed::EverySteps(static_cast<int>(frames.size()), 1);
        const brevanta::testbed::Judgement judged =
            brevanta::testbed::JudgeFrames(frames, settings);
        std::vector<double> errors;
        for (const brevanta::testbed::JudgedNote& note : judged.notes) {
            errors.push_back(note.errorFrames);
        }
        if (std::getenv("BENCH_DEBUG")) {
            std::printf("%s", judged.Details(0.0, 200).c_str());
        }
        const Spread s = SpreadOf(errors);
        std::printf(
            "  period %4d: notes heard %zu of %d, off the grid p99 %.1f max %.1f frames"
            "   goal 0 frames   %s\n",
            period, notes.size(), steps, s.p99, s.max, s.max == 0.0 ? "ok" : "MISSED");
        const std::vector<CapturedMidi> events = capture.Midi();
        int missed = 0;
        for (std::int64_t frame : capture.MissedCycles()) {
            missed +=
                !events.empty() && frame >= events.front().frame && frame <= events.back().frame;
        }
        if (missed > 0) {
            std::printf("    the capture missed %d periods during the play\n", missed);
        }
        if (static_cast<int>(notes.size()) < steps) {
            // Why: the server's own words, the last of them.
            const std::string log = server.Log();
            std::printf("    the server said: %s\n",
                        log.substr(log.size() > 600 ? log.size() - 600 : 0).c_str());
        }
        int low = 0;
        int high = 0;
        ClocksPerStep(notes, clocks, kStepFrames, &low, &high);
        PrintClock("  MIDI clock (frames)", clocks, kStepFrames / kClocksPerStep, "frames", low,
                   high);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s BREVANTA_CLI PATTERN SECONDS WORK_DIR\n", argv[0]);
        return 2;
    }
    if (const char* server = std::getenv("BENCH_SERVER");
        server && std::string(server) == "pipewire") {
        g_server = ServerKind::PipeWire;
        // This process's capture client and play both load PipeWire's JACK library.
        if (std::string why; !UsePipeWireJack(argv, &why)) {
            std::printf("%s\n", why.c_str());
            return 0;
        }
    }
    const std::string cli = argv[1];
    const std::string pattern = argv[2];
    const double seconds = std::atof(argv[3]);
    const std::string work = argv[4];
    g_log = work + "/play.log";
    const int loops = std::max(1, static_cast<int>(seconds / (kStepsPerPass * 0.024)));
    const int steps = loops * kStepsPerPass;

    std::printf(
        "JACK MIDI through brevanta-cli play --midi-clock, %d steps at tempo 100, "
        "%s on its dummy driver at %d Hz:\n",
        steps, g_server == ServerKind::PipeWire ? "PipeWire (its JACK library)" : "JACK", kRate);
    std::printf("quiet (load average %s):\n", LoadAverage().c_str());
    PlayPeriods(cli, pattern, seconds, loops, steps);
    // Loaded: two CPU hogs a core, as a busy desktop; of the CPUs this process may run on
    // (under taskset, those).
    cpu_set_t set;
    CPU_ZERO(&set);
    const long cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    const pid_t hogs = StartHogs(static_cast<int>(2 * cores));
    if (hogs > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::printf("loaded, %ld stress-ng hogs (load average %s):\n", 2 * cores,
                    LoadAverage().c_str());
        PlayPeriods(cli, pattern, seconds, loops, steps);
        std::printf("  (load average after: %s)\n", LoadAverage().c_str());
        kill(hogs, SIGTERM);
        waitpid(hogs, nullptr, 0);
    } else {
        std::printf("loaded: no stress-ng\n");
    }

    // The recorder: the clock's thread sends each tick at its time.
    const std::string record = work + "/clock.rec";
    Play(cli, pattern, loops, "record:" + record);
    std::ifstream in(record);
    std::vector<double> notes;
    std::vector<double> clocks;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        double micros = 0;
        int status = 0;
        fields >> micros >> status;
        if (status == 0x99) {
            notes.push_back(micros);
        } else if (status == 0xF8) {
            clocks.push_back(micros);
        }
    }
    std::printf("MIDI clock through the recorder (times of sending, its own thread):\n");
    int low = 0;
    int high = 0;
    ClocksPerStep(notes, clocks, 24000.0, &low, &high);
    PrintClock("recorder (us)", clocks, 24000.0 / kClocksPerStep, "us", low, high);
    return 0;
}
