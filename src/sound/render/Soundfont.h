#pragma once

#include <string>
#include <vector>

#include "SoundfontRequest.h"

namespace brevanta::sound {

struct SoundfontChoice {
    std::string path;    // empty when nothing was found
    std::string source;  // "--soundfont", "BREVANTA_SOUNDFONT" or "default", or the caller's
};

// Empty when FluidSynth loads the soundfont, else why not (it is missing, empty, not a
// soundfont, damaged), naming the file and source, where it was chosen (empty: not said).
// Reads the file's preset headers, not its samples; headerOnly: only the file's first bytes,
// which misses a soundfont damaged further in but costs next to nothing.
std::string CheckSoundfont(const std::string& path, const std::string& source = {},
                           bool headerOnly = false);

// The first of: the option, the setting, the defaults that exist. An option or setting that
// names a missing file is still the choice, so the failure names it instead of hiding it.
SoundfontChoice FindSoundfont(const std::string& option, const char* setting,
                              const std::vector<std::string>& defaults);
// The same with the BREVANTA_SOUNDFONT environment variable and DefaultSoundfontPaths().
SoundfontChoice FindSoundfont(const std::string& option);

// The request's soundfont, named by its source where the request names one.
SoundfontChoice FindSoundfont(const SoundfontRequest& request);

// Where the distribution's soundfont packages put a General MIDI soundfont, most likely first.
std::vector<std::string> DefaultSoundfontPaths();

// Empty when the choice names a file to load, else why not, as the synth's failure says it.
std::string SoundfontFileProblem(const SoundfontChoice& choice);
// Why the file's header shows it is no soundfont; empty when it is one.
std::string SoundfontHeaderProblem(const SoundfontChoice& choice);
// The soundfont as a failure names it: its path and where it was chosen.
std::string NamedSoundfont(const SoundfontChoice& choice);

}  // namespace brevanta::sound
