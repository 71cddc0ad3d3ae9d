#include "WindowsSink.h"

#include "WinMmSink.h"

namespace brevanta::win32 {

std::unique_ptr<MidiSink> MakeWindowsSink() {
    // Windows' own MIDI output: the MIDI mapper, the synth every Windows has.
    return std::make_unique<winmm::WinMmSink>();
}

}  // namespace brevanta::win32
