/*
 * Turns the MIDI output setting into a kind and an argument. ChooseMidiOut finds the text to use
 * and ParseMidiOut splits and checks it, writing choice only when the text is accepted.
 */
#include <cstdlib>
#include <string>
#include <string_view>

#include "SinkFactory.h"

namespace brevanta::sound {

bool ParseMidiOut(std::string_view text, MidiOutChoice& choice, std::string& error) {
    auto bad = [&](const std::string& why) {
        error = "'" + std::string(text) + "' " + why;
        return false;
    };
    // Only the first colon splits, so "record:a:b" keeps "a:b" as its argument. With no colon,
    // find gives npos and kind is the whole text.
    std::string_view kind = text.substr(0, text.find(':'));
    // Tells "port:" (kind 4 of 5 characters, refused below) from plain "port", which is accepted
    // with an empty argument.
    bool hasArgument = kind.size() < text.size();
    std::string argument(hasArgument ? text.substr(kind.size() + 1) : std::string_view());
    if (kind == "internal" || kind == "none") {
        if (hasArgument) {
            return bad("takes no ':' part");
        }
        choice = {kind == "internal" ? MidiOutKind::Internal : MidiOutKind::None, {}};
        return true;
    }
    if (kind == "port") {
        if (hasArgument && argument.empty()) {
            return bad("needs a port name or number after 'port:'");
        }
        choice = {MidiOutKind::Port, argument};
        return true;
    }
    if (kind == "record") {
        if (argument.empty()) {
            return bad("needs a file: record:FILE");
        }
        choice = {MidiOutKind::Record, argument};
        return true;
    }
    return bad("is not one of internal, port[:NAME], record:FILE, none");
}

bool ChooseMidiOut(const SinkOptions& options, MidiOutChoice& choice, std::string* error) {
    std::string text = options.midiOut;
    if (text.empty()) {
        const char* fromEnvironment = std::getenv("BREVANTA_MIDI_OUT");
        // getenv returns null for an unset variable, so unset and empty both end in the default.
        text = fromEnvironment ? fromEnvironment : "";
    }
    if (text.empty()) {
        text = "internal";
    }
    std::string reason;
    if (!ParseMidiOut(text, choice, reason)) {
        if (error) {
            *error = "MIDI output " + reason;
        }
        return false;
    }
    return true;
}

}  // namespace brevanta::sound
