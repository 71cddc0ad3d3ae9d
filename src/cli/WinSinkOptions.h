/*
 * Binds `--midi-out` to the caller's SinkOptions and sends sink messages to stderr. Parsing fills
 * midiOut later, so options must outlive the parse; report is set at once.
 */
#pragma once

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "SinkFactory.h"

// The Windows build's choice of where notes go: WinMM, the recorder or nothing.
namespace brevanta::cli {

inline void AddSinkOptions(CLI::App* command, sound::SinkOptions& options,
                           const std::string& program = "brevanta-cli") {
    command
        ->add_option("--midi-out", options.midiOut,
                     "Where notes go: internal (the MIDI mapper: the system's synth, default), "
                     "port[:NAME] (a WinMM MIDI output device by name or number), record:FILE (a "
                     "text log), none")
        ->envname("BREVANTA_MIDI_OUT")
        ->check(CLI::Validator(
            [](std::string& value) {
                // A trial parse: choice is dropped and only the verdict kept. CLI11 takes an empty
                // string as valid and other text as the error.
                sound::MidiOutChoice choice;
                std::string error;
                return sound::ParseMidiOut(value, choice, error) ? std::string() : error;
            },
            "internal|port[:NAME]|record:FILE|none"));
    // Captures program by copy, since report outlives this call.
    options.report = [program](const std::string& line) {
        std::cerr << program << ": " << line << '\n';
    };
}

}  // namespace brevanta::cli
