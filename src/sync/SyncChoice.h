#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SyncSource.h"

namespace brevanta::sync {

// Which source playback follows, as the command line and the settings name it:
//   midi-clock[:PORT]        MIDI clock in from a port (a JACK MIDI output by its full name,
//                            else an ALSA port by name, part of one, or number; the first
//                            ALSA port when none is named)
//   jack-transport[:master]  JACK transport; :master makes us its timebase master
//   link[:start-stop]        Ableton Link; :start-stop also follows and sends Play and Stop
struct SyncChoice {
    enum Kind { MidiClock, JackTransport, Link };
    Kind kind = MidiClock;
    std::string port;        // MidiClock
    bool master = false;     // JackTransport
    bool startStop = false;  // Link
};

// The choice a text names; none and why when it names none.
std::optional<SyncChoice> ParseSyncChoice(const std::string& text, std::string* why);

// The ports MIDI clock can come from, as midi-clock:PORT names them: the ALSA ports (through
// RtMidi), then the running JACK server's MIDI outputs by their full names.
std::vector<std::string> MidiClockPorts();

// The source, open and running, at our tempo (a step of periodNs, beatsPerBar a bar) where
// it needs one; null and why when it cannot be had.
std::unique_ptr<SyncSource> OpenSyncSource(const SyncChoice& choice, double periodNs,
                                           int beatsPerBar, std::string* why);

}  // namespace brevanta::sync
