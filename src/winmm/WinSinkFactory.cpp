// Where notes go on Windows: WinMM in place of the built-in synth and the MIDI ports.
#include <cstdlib>
#include <memory>

#include "NullSink.h"
#include "RecorderSink.h"
#include "SinkFactory.h"
#include "WinMmSink.h"

namespace brevanta::sound {

// Every name gets this refusal, the empty one included, so no name passes.
std::string CheckAudioDriver(const std::string& name) {
    return "no audio driver named '" + name + "' (this build plays through WinMM and has none)";
}

// The caller owns the sink; null means none was made. ChooseMidiOut settles the kind and its
// argument first, and the switch only builds from that choice.
std::unique_ptr<MidiSink> MakeSink(const SinkOptions& options, std::string* error) {
    MidiOutChoice choice;
    if (!ChooseMidiOut(options, choice, error)) {
        return nullptr;
    }
    // Tested before the switch, so a refused clock constructs no sink. Internal and None pass with
    // midiClock set, and it has no effect here.
    if (options.midiClock &&
        (choice.kind == MidiOutKind::Port || choice.kind == MidiOutKind::Record)) {
        if (error) {
            *error = "MIDI clock is not in this build";
        }
        return nullptr;
    }
    switch (choice.kind) {
        case MidiOutKind::Internal:
            return std::make_unique<winmm::WinMmSink>(std::string(), options.report);
        case MidiOutKind::Port:
            // An empty argument becomes kFirstDevice, since the Internal case already passes an
            // empty name to this same class.
            return std::make_unique<winmm::WinMmSink>(
                choice.argument.empty() ? std::string(winmm::WinMmSink::kFirstDevice)
                                        : choice.argument,
                options.report);
        case MidiOutKind::Record:
            return std::make_unique<RecorderSink>(choice.argument, options.report, options.keep);
        case MidiOutKind::None:
            return std::make_unique<NullSink>();
    }
    return nullptr;
}

}  // namespace brevanta::sound
