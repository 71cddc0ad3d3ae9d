/*
 * Binds the sound output options of a subcommand to the caller's struct; the parser writes through
 * these references later, so the struct must still exist when the command line is parsed.
 */
#pragma once

#include <CLI/CLI.hpp>

#include "SinkFactory.h"

namespace brevanta::cli {

// Adds --midi-out, --soundfont and --audio-driver to a subcommand.
inline void AddSinkOptions(CLI::App* command, sound::SinkOptions& options) {
    command->add_option("--midi-out", options.midiOut,
                        "internal | port[:NAME] | record:FILE | none (default: internal, or "
                        "BREVANTA_MIDI_OUT)");
    command->add_option("--soundfont", options.soundfont, "Soundfont for the built-in synth");
    command->add_option("--audio-driver", options.audioDriver,
                        "Audio driver for the built-in synth");
}

}  // namespace brevanta::cli
