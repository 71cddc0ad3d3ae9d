#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "SinkFactory.h"

// The command-line options that choose where notes go, shared by brevanta and brevanta-cli.
namespace brevanta::cli {

// Adds --soundfont and --audio-driver, the built-in synth's options. A sink that fails to
// open says why on stderr, after the program's name, before the program's own message.
void AddSynthOptions(CLI::App* command, sound::SinkOptions& options,
                     const std::string& program = "brevanta-cli");

// Adds --midi-out (or BREVANTA_MIDI_OUT), --soundfont and --audio-driver to a subcommand.
void AddSinkOptions(CLI::App* command, sound::SinkOptions& options,
                    const std::string& program = "brevanta-cli");

}  // namespace brevanta::cli
