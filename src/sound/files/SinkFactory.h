#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "MidiSink.h"
#include "Reporter.h"
#include "SoundfontRequest.h"

namespace brevanta::sound {

// Where notes go, as chosen on the command line or in the environment.
struct SinkOptions : SoundfontRequest {
    std::string midiOut;      // internal | port[:NAME] | record:FILE | none; empty = default
    std::string audioDriver;  // built-in synth: audio driver name; empty = platform default
    std::string audioFile;    // built-in synth: the file audio driver's output; empty = default
    Reporter report;          // told why a sink failed to open; may be empty
    std::string keep;         // a file the recorder must not write over: the pattern played
    int bufferMs = -1;        // built-in synth: audio buffering in ms; negative = its default
    bool midiClock = false;   // a port or the recorder: send MIDI clock with the notes
    bool verbose = false;     // say more of what the output did
};

enum class MidiOutKind { Internal, Port, Record, None };

struct MidiOutChoice {
    MidiOutKind kind = MidiOutKind::Internal;
    std::string argument;  // the port's name or the record file
};

// Reads internal | port[:NAME] | record:FILE | none; false with a reason for anything else.
bool ParseMidiOut(std::string_view text, MidiOutChoice& choice, std::string& error);

// The output options.midiOut names, else BREVANTA_MIDI_OUT, else the built-in one; false with
// the reason in error (where given) for a value that names none.
bool ChooseMidiOut(const SinkOptions& options, MidiOutChoice& choice, std::string* error);

// Empty when FluidSynth in this build has the audio driver, else the reason.
std::string CheckAudioDriver(const std::string& name);

// Makes the sink chosen by options.midiOut, else by BREVANTA_MIDI_OUT, else the built-in
// synth, without opening it; returns null and sets error for a value that names no sink.
std::unique_ptr<MidiSink> MakeSink(const SinkOptions& options, std::string* error);

}  // namespace brevanta::sound
