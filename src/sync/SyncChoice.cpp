/*
 * Turns the text that names a sync source into a SyncChoice, and a SyncChoice into a source.
 * ParseSyncChoice checks only the wording, so a choice whose backend is not built in still parses,
 * and OpenSyncSource is what refuses it. MIDI clock has two backends under one name: the port is
 * looked for among JACK's MIDI outputs first and otherwise left to ALSA. Failures come back as an
 * empty result with the reason in *why, which must point to a string.
 */
#include "SyncChoice.h"

#include <RtMidi.h>

#include <iostream>
#include <sstream>

#ifdef BREVANTA_SYNC_HAVE_JACK
#include <jack/jack.h>

#include "JackClockIn.h"
#include "JackTransport.h"
#endif
#ifdef BREVANTA_SYNC_HAVE_LINK
#include "LinkSync.h"
#endif
#include "RtMidiClockIn.h"

namespace brevanta::sync {

// Only the first colon splits, so a port may hold colons itself: "midi-clock:synth:out" gives the
// port "synth:out". "midi-clock" and "midi-clock:" both leave the port empty.
std::optional<SyncChoice> ParseSyncChoice(const std::string& text, std::string* why) {
    const auto colon = text.find(':');
    const std::string name = text.substr(0, colon);
    const bool hasArgument = colon != std::string::npos;
    const std::string argument = hasArgument ? text.substr(colon + 1) : std::string();
    SyncChoice choice;
    if (name == "midi-clock") {
        choice.kind = SyncChoice::MidiClock;
        choice.port = argument;
        return choice;
    }
    // Testing hasArgument rather than an empty argument refuses "jack-transport:". Past this test
    // an argument can only be "master", so hasArgument serves as the flag.
    if (name == "jack-transport" && (!hasArgument || argument == "master")) {
        choice.kind = SyncChoice::JackTransport;
        choice.master = hasArgument;
        return choice;
    }
    if (name == "link" && (!hasArgument || argument == "start-stop")) {
        choice.kind = SyncChoice::Link;
        choice.startStop = hasArgument;
        return choice;
    }
    *why = "no sync source named " + text +
           " (midi-clock[:PORT], jack-transport[:master], link[:start-stop])";
    return std::nullopt;
}

namespace {

#ifdef BREVANTA_SYNC_HAVE_JACK
// Whether a JACK server runs with a MIDI output of this full name.
bool IsJackMidiOutput(const std::string& port) {
    // JACK's full names have the form client:port, so a name without a colon, or an empty one, is
    // settled without opening a client.
    if (port.find(':') == std::string::npos) {
        return false;
    }
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("brevanta-sync-probe", JackNoStartServer, &status);
    if (!probe) {
        return false;
    }
    jack_port_t* found = jack_port_by_name(probe, port.c_str());
    // Flags and type are read while the probe is still open, because the port handle is of no use
    // after the client closes.
    const bool midiOut = found && (jack_port_flags(found) & JackPortIsOutput) &&
                         std::string(jack_port_type(found)) == JACK_DEFAULT_MIDI_TYPE;
    jack_client_close(probe);
    return midiOut;
}
#endif

}  // namespace

std::vector<std::string> MidiClockPorts() {
    std::vector<std::string> ports;
    // RtMidi says on std::cerr why it cannot start before it throws: here it only means that
    // there is nothing to list.
    struct Quiet {
        std::ostringstream said;
        // Declared after said, whose buffer it installs; the destructor puts the old buffer back
        // before said goes, also when RtMidi throws.
        std::streambuf* cerr = std::cerr.rdbuf(said.rdbuf());
        ~Quiet() { std::cerr.rdbuf(cerr); }
    };
    {
        const Quiet quiet;
        try {
            RtMidiIn in(RtMidi::LINUX_ALSA, "brevanta-clock-ports");
            for (unsigned i = 0; i < in.getPortCount(); ++i) {
                ports.push_back(in.getPortName(i));
            }
        } catch (const RtMidiError&) {
            // No ALSA sequencer: no ALSA ports to offer.
        }
    }
#ifdef BREVANTA_SYNC_HAVE_JACK
    jack_status_t status{};
    if (jack_client_t* probe =
            jack_client_open("brevanta-sync-probe", JackNoStartServer, &status)) {
        // The list is null when nothing matches and otherwise ends with a null entry. The names
        // are copied before jack_free releases them.
        if (const char** names =
                jack_get_ports(probe, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput)) {
            for (const char** name = names; *name; ++name) {
                ports.emplace_back(*name);
            }
            jack_free(names);
        }
        jack_client_close(probe);
    }
#endif
    return ports;
}

std::unique_ptr<SyncSource> OpenSyncSource(const SyncChoice& choice, double periodNs,
                                           int beatsPerBar, std::string* why) {
    switch (choice.kind) {
        case SyncChoice::MidiClock: {
#ifdef BREVANTA_SYNC_HAVE_JACK
            // Once the name is a JACK output, a failed Open is final and ALSA is not tried.
            if (IsJackMidiOutput(choice.port)) {
                auto jack = std::make_unique<JackClockIn>(choice.port);
                if (!jack->Open(why)) {
                    return nullptr;
                }
                return jack;
            }
#endif
            auto port = std::make_unique<RtMidiClockIn>(RtMidi::LINUX_ALSA, choice.port);
            if (!port->Open(why)) {
                return nullptr;
            }
            return port;
        }
        case SyncChoice::JackTransport: {
#ifdef BREVANTA_SYNC_HAVE_JACK
            auto transport = std::make_unique<JackTransport>(choice.master);
            // Set before Open, so that the source has our tempo from its first cycle.
            transport->SetOwnTempo(periodNs, beatsPerBar);
            if (!transport->Open(why)) {
                return nullptr;
            }
            return transport;
#else
            *why = "this build has no JACK";
            return nullptr;
#endif
        }
        case SyncChoice::Link: {
#ifdef BREVANTA_SYNC_HAVE_LINK
            auto link = std::make_unique<LinkSync>(periodNs, beatsPerBar, choice.startStop);
            link->Enable(true);
            return link;
#else
            *why = "this build has no Ableton Link";
            return nullptr;
#endif
        }
    }
    // Every case returns, so only a kind outside the enumeration gets here.
    return nullptr;
}

}  // namespace brevanta::sync
