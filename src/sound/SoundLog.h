#pragma once

#include <functional>
#include <string>

namespace brevanta::sound {

// Receives one line that explains why a sink could not open; the caller decides where it
// goes (stderr in the command-line tool, nowhere by default).
using Reporter = std::function<void(const std::string&)>;

// FluidSynth and ALSA print straight to stderr by default. Route FluidSynth's log here (its
// errors are kept for the failure reports) and silence ALSA's error printer. Idempotent.
void QuietSoundLibraries();

// The last error FluidSynth logged since the previous call, or empty.
std::string TakeFluidError();

}  // namespace brevanta::sound
