/*
 * Picks the soundfont for the synth and words the reason when one cannot be used. A choice pairs a
 * path with a label for where it came from, and the label goes with the path into the messages.
 * Checks go from cheap to costly: the path must name a regular file, then its header must fit,
 * then a synth has to load it. Problems come back as text, and an empty string means that none was
 * found.
 */
#include "Soundfont.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "Logging.h"
#include "Synth.h"

namespace brevanta::sound {

namespace {

// Follows symbolic links, so a link to a regular file counts. With the error_code overload a path
// that cannot be examined gives false instead of an exception.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Why a soundfont path names no file to load: not there at all, or something else.
std::string NotASoundfontFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    switch (fs::status(path, ec).type()) {
        case fs::file_type::directory:
            return "is a folder";
        case fs::file_type::block:
        case fs::file_type::character:
            return "is a device, not a file";
        case fs::file_type::fifo:
            return "is a named pipe (FIFO), not a file";
        case fs::file_type::socket:
            return "is a socket, not a file";
        case fs::file_type::not_found:
            return "not found";
        default:
            // A status that could not be read arrives here with ec set; a kind of file without a
            // case of its own leaves ec clear.
            return ec ? ec.message() : "is not a file";
    }
}

}  // namespace

std::string NamedSoundfont(const SoundfontChoice& choice) {
    if (choice.source.empty()) {
        return choice.path;
    }
    if (choice.source == "default") {
        return choice.path + " (the system's default)";
    }
    return choice.path + " (from " + choice.source + ")";
}

std::string SoundfontFileProblem(const SoundfontChoice& choice) {
    if (FileExists(choice.path)) {
        return {};
    }
    // Gives, for example, "soundfont /a.sf2 (from --soundfont) not found".
    return "soundfont " + NamedSoundfont(choice) + " " + NotASoundfontFile(choice.path);
}

std::string SoundfontHeaderProblem(const SoundfontChoice& choice) {
    QuietSoundfontLoader quiet;
    if (fluid_is_soundfont(choice.path.c_str())) {
        return {};
    }
    std::error_code ec;
    // When file_size fails it sets ec, so a file that cannot be measured is not called empty.
    const bool empty = std::filesystem::file_size(choice.path, ec) == 0 && !ec;
    return NamedSoundfont(choice) +
           (empty ? " is an empty file, not a soundfont" : " is not a soundfont");
}

SoundfontChoice FindSoundfont(const std::string& option, const char* setting,
                              const std::vector<std::string>& defaults) {
    if (!option.empty()) {
        return {option, "--soundfont"};
    }
    // A variable that is set but empty counts as not set.
    if (setting && *setting) {
        return {setting, "BREVANTA_SOUNDFONT"};
    }
    for (const std::string& path : defaults) {
        if (FileExists(path)) {
            return {path, "default"};
        }
    }
    return {};
}

SoundfontChoice FindSoundfont(const std::string& option) {
    // The defaults are listed before the call, even when the option wins, so the first call also
    // has SynthBuildFacts make its facts.
    return FindSoundfont(option, std::getenv("BREVANTA_SOUNDFONT"), DefaultSoundfontPaths());
}

SoundfontChoice FindSoundfont(const SoundfontRequest& request) {
    SoundfontChoice choice = FindSoundfont(request.soundfont);
    if (!request.soundfont.empty()) {
        // Replaces the "--soundfont" label even with an empty source, and then messages show the
        // bare path. A choice from the environment or the defaults keeps its label.
        choice.source = request.soundfontSource;
    }
    return choice;
}

std::string CheckSoundfont(const std::string& path, const std::string& source, bool headerOnly) {
    if (headerOnly) {
        const SoundfontChoice choice{path, source};
        if (std::string problem = SoundfontFileProblem(choice); !problem.empty()) {
            return problem;
        }
        return SoundfontHeaderProblem(choice);
    }
    OfflineSynthOptions options;
    options.soundfont = path;
    options.soundfontSource = source;
    options.dynamicSampleLoading = true;
    // Open makes the two header-only checks itself before it loads, so they are not repeated here.
    // The synth is closed again when it goes out of scope.
    OfflineSynth synth(options);
    if (synth.Open() == kMidiOpenOk) {
        return {};
    }
    return synth.LastError();
}

std::vector<std::string> DefaultSoundfontPaths() {
    std::vector<std::string> paths = {
        "/usr/share/sounds/sf2/default-GM.sf2",  // Debian and Ubuntu alternatives
        "/usr/share/sounds/sf3/default-GM.sf3",
        "/usr/share/soundfonts/default.sf2",  // Fedora, Arch
        "/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/soundfonts/FluidR3_GM.sf2",
        "/usr/share/sounds/sf3/FluidR3_GM.sf3", "/usr/share/sounds/sf2/TimGM6mb.sf2",
    };
    // FluidSynth's own default, set when it was built for this platform.
    const std::string& builtIn = SynthBuildFacts().defaultSoundfont;
    // Goes last, so it is tried only after the listed paths, and is not added a second time when
    // it is one of them.
    if (!builtIn.empty() && std::find(paths.begin(), paths.end(), builtIn) == paths.end()) {
        paths.push_back(builtIn);
    }
    return paths;
}

}  // namespace brevanta::sound
