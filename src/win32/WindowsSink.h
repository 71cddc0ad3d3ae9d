#pragma once

#include <memory>

#include "MidiSink.h"

namespace brevanta::win32 {

// The MIDI output the window plays through.
std::unique_ptr<MidiSink> MakeWindowsSink();

}  // namespace brevanta::win32
