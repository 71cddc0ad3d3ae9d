#pragma once

#include <memory>
#include <string>

#include "MidiSink.h"

namespace brevanta::sound {

// Where notes go, as chosen on the command line or in the environment.
struct SinkOptions {
    std::string midiOut;      // internal | port[:NAME] | record:FILE | none; empty = default
    std::string soundfont;    // built-in synth: soundfont file; empty = search
    std::string audioDriver;  // built-in synth: audio driver name; empty = platform default
};

// Makes the sink; returns null and sets error for a value that names no sink.
std::unique_ptr<MidiSink> MakeSink(const SinkOptions& options, std::string* error);

}  // namespace brevanta::sound
