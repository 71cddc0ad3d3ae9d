#pragma once

#include <functional>
#include <string>

namespace brevanta::sound {

// The words every sink uses when its sound server goes away while it plays, so that a
// window can tell that report from the others.
inline constexpr char kServerWentAway[] = "the sound server went away";

// Receives one line that explains why a sink could not open; the caller decides where it
// goes (stderr in the command-line tool, nowhere by default).
using Reporter = std::function<void(const std::string&)>;

// FluidSynth and ALSA print straight to stderr by default. Route FluidSynth's log here (its
// errors are kept for the failure reports) and silence ALSA's error printer. Idempotent.
void QuietSoundLibraries();

// The last error FluidSynth logged since the previous call, or empty.
std::string TakeFluidError();

// Told of each error FluidSynth logs from now on, on the thread that logs it (an audio
// driver's own, when its server goes away); one listener, empty to stop.
void SetFluidErrorListener(std::function<void(const std::string&)> listener);

}  // namespace brevanta::sound
