// Offline rendering speed as a multiple of real time, beside FluidSynth's own command-line
// renderer playing the exported MIDI file of the same notes, in the same run.
//
//   render_bench [runs]
//
// Prints figures; asserts nothing.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BrevantaDoc.h"
#include "FluidSynthSink.h"
#include "OfflineRender.h"

// Builds one dense pattern in memory, times its rendering to a WAV string inside this process,
// then times an external fluidsynth process rendering the same notes from an exported MIDI file.
// Both sides use the same soundfont and the same two loops, which is what makes the rows
// comparable. The export has to come before the child processes start, since they read its file
// from a folder named after this process id. Each time is the shortest of the runs, because other
// load on the machine can only lengthen a run.
extern char** environ;

namespace {

using namespace brevanta;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every lane busy in its own rhythm, and a repeat section: two passes of 64 steps at
// tempo 50 (384 ms), eight notes on the busiest steps.
CBrevantaDoc BusyPattern() {
    CBrevantaDoc doc;
    doc.m_tempo = 50;
    for (int strip : {kUpperStrip, kLowerStrip}) {
        for (int lane = 0; lane < kSlots; ++lane) {
            for (int column = 1; column <= kColumns; ++column) {
                // The divisor cycles through 1, 2 and 3 with the lane: lane 0 fills every column,
                // lane 1 the odd ones, lane 2 columns 1, 4, 7 and so on. Lane 5 would get divisor
                // 3 but is filled completely.
                if ((column + lane) % (1 + lane % 3) == 0 || lane == 5) {
                    doc.Box(strip + lane, column) = 1;
                }
            }
        }
    }
    doc.AppendRepeat(0, 2, 1);
    return doc;
}

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin";
    std::size_t start = 0;
    // The <= lets an empty last entry be tried too; an empty entry gives the bare name, looked up
    // in the current directory. After the last entry, start becomes size + 1 and the loop ends.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::filesystem::path candidate =
            std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        start = end + 1;
    }
    return {};
}

// Runs a program with its output thrown away; the exit status, or -1.
int Run(const std::vector<std::string>& arguments) {
    // The pointers refer to the caller's strings, which outlive the spawn; the list must end with
    // a null pointer.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the first argument must already be a usable path, as
    // FindProgram returns. It reports failure through its return value, not as -1.
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and also counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Seconds of audio in a 16-bit stereo WAV file written by FluidSynth at 44.1 kHz.
double WavSeconds(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // Takes 44 bytes of header off and divides by 4 bytes per stereo frame: 176444 bytes give 1.0
    // s. A file whose size cannot be read gives 0.
    return ec ? 0.0 : static_cast<double>(size - 44) / (44100.0 * 4);
}

void Row(const char* what, double audio, double best) {
    std::printf("%-44s %8.2f s audio  %7.3f s  %7.1fx real time\n", what, audio, best,
                audio / best);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number becomes 0 and is raised to 1, so every timing loop runs at least
    // once and the 1e9 start values are replaced.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string soundfont = sound::FindSoundfont("").path;
    if (soundfont.empty()) {
        std::printf("no General MIDI soundfont: nothing to measure\n");
        return 0;
    }
    const CBrevantaDoc doc = BusyPattern();
    sound::RenderOptions options;
    options.loops = 2;
    options.soundfont = soundfont;

    const auto folder = std::filesystem::temp_directory_path() /
                        ("brevanta-render-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string midiPath = (folder / "busy.mid").string();
    const std::string fluidWav = (folder / "fluidsynth.wav").string();

    double ours = 1e9;
    double audio = 0;
    std::size_t notes = 0;
    for (int run = 0; run < runs; ++run) {
        std::string wav;
        const auto start = Clock::now();
        sound::RenderResult result = sound::RenderWav(doc, options, wav);
        ours = std::min(ours, SecondsSince(start));
        if (!result.Done()) {
            std::printf("render failed: %s\n", result.error.c_str());
            return 1;
        }
        audio = static_cast<double>(result.frames) / options.sampleRate;
    }
    // The render keeps no list of its notes; the schedule of the same playback has them.
    notes = sound::SchedulePlayback(doc, options.loops, options.timeLimitMs).notes.size();

    double load = 1e9;
    for (int run = 0; run < runs; ++run) {
        sound::SynthOptions synthOptions;
        synthOptions.soundfont = soundfont;
        synthOptions.offline = true;
        synthOptions.sampleRate = 44100;
        synthOptions.dynamicSampleLoading = true;
        sound::FluidSynthSink synth(synthOptions);
        // Only Open is timed; constructing and destroying the synth fall outside the measurement.
        const auto start = Clock::now();
        synth.Open();
        load = std::min(load, SecondsSince(start));
    }

    sound::ExportOptions exportOptions;
    exportOptions.loops = 2;
    sound::RenderResult exported = sound::ExportMidiFile(doc, exportOptions, midiPath);
    if (!exported.Done()) {
        std::printf("export failed: %s\n", exported.error.c_str());
        return 1;
    }

    std::printf("busy pattern, two passes: %zu notes, %s\n", notes, soundfont.c_str());
    Row("brevanta render (synth + resampler)", audio, ours);
    std::printf("%-44s %7.3f s of it\n", "  opening the synth (dynamic loading)", load);

    const std::string fluidsynth = FindProgram("fluidsynth");
    if (fluidsynth.empty()) {
        std::printf("fluidsynth not found (Debian package fluidsynth): no comparison\n");
    } else {
        struct Variant {
            const char* name;
            std::vector<std::string> extra;
        };
        const Variant variants[] = {
            {"fluidsynth -F out.wav -ni sf2 file.mid", {}},
            {"  the same with dynamic sample loading", {"-o", "synth.dynamic-sample-loading=1"}},
        };
        for (const Variant& variant : variants) {
            // The options go in before the soundfont and the MIDI file. Without the i in -ni,
            // fluidsynth would start its interactive shell.
            std::vector<std::string> command = {fluidsynth, "-q", "-F", fluidWav};
            command.insert(command.end(), variant.extra.begin(), variant.extra.end());
            command.insert(command.end(), {"-ni", soundfont, midiPath});
            double best = 1e9;
            bool ok = true;
            for (int run = 0; run < runs && ok; ++run) {
                const auto start = Clock::now();
                // The time covers the whole process, including its start and the loading of the
                // soundfont. The first failure ends the runs of this variant, and the next one is
                // still tried.
                ok = Run(command) == 0;
                best = std::min(best, SecondsSince(start));
            }
            if (!ok) {
                std::printf("%-44s failed\n", variant.name);
                continue;
            }
            // Every run writes to the same WAV path, so the length comes from the last run while
            // the time is the best one.
            Row(variant.name, WavSeconds(fluidWav), best);
        }
    }
    std::error_code ec;
    // With the error code passed in, a failed removal does not throw and the figures already
    // printed stand.
    std::filesystem::remove_all(folder, ec);
    return 0;
}
