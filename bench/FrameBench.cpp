// Where brevanta-cli play's notes land in the frames a real sound server plays, as a listener
// hears them. A server is started here (PulseAudio with a null sink at 48 or 44.1 kHz,
// PipeWire through its PulseAudio server or its JACK library, JACK on its dummy driver at 64,
// 256 or 1024 frames), what it plays is recorded in its own frames (the null sink's monitor;
// a JACK client that keeps each cycle's audio and MIDI events at their frames), and every
// onset is found to the sample by matching the note's shape as `render` plays it, then judged
// on the fixed grid of the step period in the server's frames, anchored once at the median
// offset. Holes are runs of exact zeros where the notes sound.
//
//   frame_bench BREVANTA_CLI SECONDS [SERVER [quiet|loaded [TEMPO]]]
//
// SERVER: pulse-48k, pulse-44k, pipewire, pipewire-jack, jack-64, jack-256, jack-1024,
// jack-midi-64, jack-midi-256, jack-midi-1024 (JACK MIDI to a port: the events' own frames);
// without one, all of them quiet and loaded at tempo 100. TEMPO other than 100 plays a
// hi-hat on every step (so that slow tempos have notes to judge), else on every other step.
// Loaded: two stress-ng CPU hogs per CPU this process may run on (run it under taskset to
// keep the load to some CPUs). BENCH_DEBUG=1 prints where the notes moved and the holes.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FrameJudge.h"
#include "ServerCapture.h"
#include "SoundServer.h"

namespace {

using namespace brevanta::testbed;

struct Case {
    const char* name;
    ServerKind kind;
    int rate;
    int period;
    const char* driver;  // the synth's audio driver, or "midi" for a JACK MIDI port
};

constexpr Case kCases[] = {
    {"pulse-48k", ServerKind::PulseAudio, 48000, 256, "pulseaudio"},
    {"pulse-44k", ServerKind::PulseAudio, 44100, 256, "pulseaudio"},
    {"pipewire", ServerKind::PipeWire, 48000, 256, "pulseaudio"},
    {"pipewire-jack", ServerKind::PipeWire, 48000, 256, "jack"},
    {"jack-64", ServerKind::Jack, 48000, 64, "jack"},
    {"jack-256", ServerKind::Jack, 48000, 256, "jack"},
    {"jack-1024", ServerKind::Jack, 48000, 1024, "jack"},
    {"jack-midi-64", ServerKind::Jack, 48000, 64, "midi"},
    {"jack-midi-256", ServerKind::Jack, 48000, 256, "midi"},
    {"jack-midi-1024", ServerKind::Jack, 48000, 1024, "midi"},
};

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The period of a step at this tempo, in ms, as `brevanta-cli steps` prints it.
double PeriodMs(const std::string& cli, const std::string& pattern) {
    const std::string command = "'" + cli + "' steps '" + pattern + "' --count 1";
    FILE* pipe = popen(command.c_str(), "r");
    double ms = 0.0;
    if (pipe) {
        if (std::fscanf(pipe, "%lf", &ms) != 1) {
            ms = 0.0;
        }
        pclose(pipe);
    }
    return ms;
}

// Starts a program with its stderr into a file; its pid.
pid_t Start(const std::vector<std::string>& argv, const std::string& errorFile) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (FILE* err = std::freopen(errorFile.c_str(), "w", stderr); !err) {
            _exit(127);
        }
        if (!std::freopen("/dev/null", "w", stdout)) {
            _exit(127);
        }
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Two CPU hogs for each CPU this process may run on, ended with the object.
class Hogs {
  public:
    explicit Hogs(bool on) {
        if (!on) {
            return;
        }
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        m_count = 2 * cpus;
        m_pid = Start({"stress-ng", "--quiet", "--cpu", std::to_string(m_count)}, "/dev/null");
    }
    ~Hogs() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Hogs(const Hogs&) = delete;
    Hogs& operator=(const Hogs&) = delete;
    int Count() const { return m_count; }

  private:
    pid_t m_pid = -1;
    int m_count = 0;
};

// What play said of the times its output ran dry, when it says so ("underrun"), else -1.
int Underruns(const std::string& said) {
    const std::regex line(R"((\d+)\s+underruns?|underruns?\D{0,3}(\d+))", std::regex::icase);
    int count = -1;
    for (std::sregex_iterator it(said.begin(), said.end(), line), end; it != end; ++it) {
        count = std::atoi((*it)[1].matched ? (*it)[1].str().c_str() : (*it)[2].str().c_str());
    }
    return count;
}

int Run(const Case& c, const std::string& cli, const std::string& data, int seconds, bool loaded,
        int tempo) {
    const bool midi = std::string(c.driver) == "midi";
    const bool jackCapture = c.kind == ServerKind::Jack || std::string(c.driver) == "jack";
    char folder[] = "/tmp/brevanta-frame-bench.XXXXXX";
    if (!mkdtemp(folder)) {
        return 1;
    }
    const std::string work = folder;
    // The pattern at this tempo.
    std::string pattern =
        Read(data + (tempo == 100 ? "/hats-every-other-step.beat" : "/hats-every-step.beat"));
    const std::size_t at = pattern.find("<Tempo>\n     100");
    if (at != std::string::npos) {
        pattern.replace(at, 16, "<Tempo>\n     " + std::to_string(tempo));
    }
    const std::string patternFile = work + "/pattern.beat";
    std::ofstream(patternFile) << pattern;
    const double periodMs = PeriodMs(cli, patternFile);
    const int every = tempo == 100 ? 2 : 1;

    SoundServer server(c.kind, {c.rate, c.period});
    if (!server.Start()) {
        std::printf("  %-15s cannot start: %s\n", c.name, server.Error().substr(0, 200).c_str());
        return 1;
    }
    NoteShape shape;
    if (!midi) {
        const std::string wav = work + "/hat.wav";
        const std::string render = "'" + cli + "' render '" + data + "/one-hat.beat' -o '" + wav +
                                   "' --float --sample-rate " + std::to_string(c.rate);
        if (std::system(render.c_str()) != 0) {
            std::printf("  %-15s render failed\n", c.name);
            return 1;
        }
        int rate = 0;
        // A JACK capture records the synth's left output; a null sink's monitor both, mixed.
        std::vector<float> note = ReadWavMono(wav, &rate, jackCapture ? 0 : -1);
        const std::size_t from = NoteShape::SoundStart(note);
        shape = NoteShape::FromRender(std::move(note), c.rate, 8.0, from);
    }
    std::unique_ptr<JackCapture> jack;
    std::unique_ptr<PulseCapture> pulse;
    std::string error;
    if (jackCapture) {
        jack = std::make_unique<JackCapture>(seconds + 30.0);
        if (!jack->Open(&error)) {
            std::printf("  %-15s %s\n", c.name, error.c_str());
            return 1;
        }
    } else {
        pulse = std::make_unique<PulseCapture>();
        if (!pulse->Open(server.MonitorSource(), c.rate, &error)) {
            std::printf("  %-15s %s\n", c.name, error.c_str());
            return 1;
        }
    }
    std::vector<std::string> play = {cli, "play", patternFile, "--verbose"};
    if (midi) {
        play.insert(play.end(), {"--midi-out", "port:" + jack->MidiPortName()});
    } else {
        play.insert(play.end(), {"--audio-driver", c.driver});
    }
    const std::string said = work + "/play.err";
    std::int64_t heardAtStop = 0;
    int hogs = 0;
    double load = 0.0;
    {
        const Hogs hogging(loaded);
        hogs = hogging.Count();
        std::this_thread::sleep_for(std::chrono::milliseconds(loaded ? 1000 : 200));
        const pid_t pid = Start(play, said);
        if (jack && !midi) {
            jack->ConnectAudioFrom("Brevanta synth", 30000);
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        heardAtStop = jack ? static_cast<std::int64_t>(jack->FrameAudio(nullptr, nullptr).size())
                           : static_cast<std::int64_t>(pulse->Audio().size());
        kill(pid, SIGINT);
        waitpid(pid, nullptr, 0);
        std::ifstream average("/proc/loadavg");
        average >> load;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (pulse) {
        pulse->Close();
    }
    JudgeSettings settings;
    settings.rate = c.rate;
    settings.periodMs = periodMs;
    Judgement judged;
    const double spacing = every * periodMs * c.rate / 1000.0;
    if (midi) {
        const std::vector<std::int64_t> notes = MidiFrames(jack->Midi(), 0x99);
        settings.noteSteps = EverySteps(static_cast<int>(notes.size()), every);
        judged = JudgeFrames(notes, settings);
    } else {
        std::vector<float> audio;
        if (jack) {
            std::int64_t first = 0;
            audio = jack->FrameAudio(&first, &settings.unrecorded);
        } else {
            audio = pulse->Audio();
        }
        // The notes due before play was stopped (less a little for the sound on its way),
        // from the first one heard.
        settings.noteSteps = {0};
        const Judgement first = JudgeOnsets(audio, shape, settings);
        const double since =
            static_cast<double>(heardAtStop - first.notes.front().frame) - 0.1 * c.rate;
        const int notes = first.heard > 0 ? 1 + static_cast<int>(since / spacing) : 0;
        settings.noteSteps = EverySteps(std::max(1, notes), every);
        judged = JudgeOnsets(audio, shape, settings);
    }
    std::string underruns;
    if (jack) {
        underruns = std::to_string(jack->Xruns()) + " xruns";
    } else {
        const int count = Underruns(Read(said));
        underruns = count < 0 ? "underruns not said" : std::to_string(count) + " underruns";
    }
    std::int64_t holeFrames = 0;
    for (const Hole& hole : judged.holes) {
        holeFrames += hole.frames;
    }
    char holes[64] = "no sound";  // JACK MIDI
    if (!midi) {
        std::snprintf(holes, sizeof holes, "%zu holes (%.1f ms)", judged.holes.size(),
                      static_cast<double>(holeFrames) * 1000.0 / c.rate);
    }
    const std::string hogging = hogs > 0 ? ", " + std::to_string(hogs) + " hogs" : "";
    std::printf(
        "  %-15s %-6s tempo %3d  %4d/%-4zu heard  error p99 %5.1f max %6.1f frames (%.2f / %.2f "
        "ms)  %s  %s  [load %.1f%s]\n",
        c.name, loaded ? "loaded" : "quiet", tempo, judged.heard, judged.notes.size(),
        judged.p99ErrorFrames, judged.maxErrorFrames, judged.P99ErrorMs(), judged.MaxErrorMs(),
        holes, underruns.c_str(), load, hogging.c_str());
    if (std::getenv("BENCH_DEBUG")) {
        std::printf("%s", judged.Details(midi ? 0.0 : 1.0, 200).c_str());
    }
    std::fflush(stdout);
    std::system(("rm -rf '" + work + "'").c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: frame_bench BREVANTA_CLI SECONDS [SERVER [quiet|loaded [TEMPO]]]\n");
        return 2;
    }
    const std::string cli = argv[1];
    const int seconds = std::max(2, std::atoi(argv[2]));
    const std::string only = argc > 3 ? argv[3] : "";
    const bool loaded = argc > 4 && std::string(argv[4]) == "loaded";
    const int tempo = argc > 5 ? std::atoi(argv[5]) : 100;
    if (only.empty()) {
        // Each case in a process of its own: PipeWire's JACK library replaces JACK's.
        for (const Case& c : kCases) {
            for (const char* mode : {"quiet", "loaded"}) {
                const std::string command = "'" + std::string(argv[0]) + "' '" + cli + "' " +
                                            std::to_string(seconds) + " " + c.name + " " + mode;
                if (std::system(command.c_str()) != 0) {
                    std::printf("  %-15s %-6s failed\n", c.name, mode);
                }
            }
        }
        return 0;
    }
    for (const Case& c : kCases) {
        if (only != c.name) {
            continue;
        }
        if (!SoundServer::Installed(c.kind)) {
            std::printf("  %-15s not installed\n", c.name);
            return 0;
        }
        std::string why;
        if (c.kind == ServerKind::PipeWire && std::string(c.driver) == "jack" &&
            !UsePipeWireJack(argv, &why)) {
            std::printf("  %-15s %s\n", c.name, why.c_str());
            return 0;
        }
        return Run(c, cli, BENCH_DATA, seconds, loaded, tempo);
    }
    std::fprintf(stderr, "frame_bench: no server named %s\n", only.c_str());
    return 2;
}
