/*
 * Turns the sound options into one MIDI sink that the caller owns. ChooseMidiOut settles the kind
 * of output and its argument, and MakeSink then builds the matching sink, adding a clock around a
 * port or the recorder. A refused choice or an unknown audio driver ends in null.
 */
#include "SinkFactory.h"

#include <algorithm>
#include <cstdlib>

#include "FluidSynthSink.h"
#include "MidiClockSink.h"
#include "MidiPortSink.h"
#include "NullSink.h"
#include "RecorderSink.h"

namespace brevanta::sound {

namespace {

// A port or the recorder with MIDI clock, when asked for.
std::unique_ptr<MidiSink> WithClock(std::unique_ptr<MidiSink> sink, const SinkOptions& options) {
    // Without the option the sink goes back as it came; with it the clock sink takes ownership, so
    // the caller holds one pointer either way.
    if (!options.midiClock) {
        return sink;
    }
    return std::make_unique<MidiClockSink>(std::move(sink));
}

}  // namespace

std::string CheckAudioDriver(const std::string& name) {
    std::vector<std::string> names = AudioDriverNames();
    if (std::find(names.begin(), names.end(), name) != names.end()) {
        return {};
    }
    std::string known;
    for (const std::string& n : names) {
        // The separator depends on what is already listed: "alsa" then "jack" gives "alsa, jack",
        // with no leading comma.
        known += (known.empty() ? "" : ", ") + n;
    }
    return "no audio driver named '" + name + "' (this build has: " + known + ")";
}

std::unique_ptr<MidiSink> MakeSink(const SinkOptions& options, std::string* error) {
    MidiOutChoice choice;
    if (!ChooseMidiOut(options, choice, error)) {
        return nullptr;
    }
    switch (choice.kind) {
        case MidiOutKind::Internal: {
            // An empty name skips the check; an unknown one fails here, before a synth is made.
            if (!options.audioDriver.empty()) {
                const std::string reason = CheckAudioDriver(options.audioDriver);
                if (!reason.empty()) {
                    if (error) {
                        *error = reason;
                    }
                    return nullptr;
                }
            }
            SynthOptions synth;
            static_cast<SoundfontRequest&>(synth) = options;
            synth.audioDriver = options.audioDriver;
            synth.audioFile = options.audioFile;
            synth.keep = options.keep;
            // A negative length keeps the default of SynthOptions; zero is passed on.
            if (options.bufferMs >= 0) {
                synth.bufferMs = options.bufferMs;
            }
            return std::make_unique<FluidSynthSink>(synth, options.report);
        }
        case MidiOutKind::Port:
            return WithClock(std::make_unique<MidiPortSink>(choice.argument, options.report),
                             options);
        case MidiOutKind::Record:
            return WithClock(
                std::make_unique<RecorderSink>(choice.argument, options.report, options.keep),
                options);
        case MidiOutKind::None:
            return std::make_unique<NullSink>();
    }
    return nullptr;
}

}  // namespace brevanta::sound
