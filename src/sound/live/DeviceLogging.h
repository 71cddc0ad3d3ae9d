#pragma once

#include "Logging.h"

namespace brevanta::sound {

// FluidSynth, libjack and ALSA print straight to stderr by default. Route FluidSynth's and
// libjack's logs to the library log (FluidSynth's errors are kept for the failure reports) and
// silence ALSA's error printer; keep libjack from starting a JACK server of its own.
// Idempotent; sets an environment variable, so the programs call it first, before any thread
// starts.
void QuietSoundLibraries();

}  // namespace brevanta::sound
