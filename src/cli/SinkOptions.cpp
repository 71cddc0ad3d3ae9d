/*
 * Adds the options that choose and set up where notes go. AddSinkOptions covers the output choice
 * and the audio file, and calls AddSynthOptions for the soundfont, driver and verbosity, which can
 * also be added alone. Values land in the caller's SinkOptions as parsing runs, and the message
 * callbacks write to stderr with the program's name in front.
 */
#include "SinkOptions.h"

#include <iostream>

#include "DeviceLogging.h"

namespace brevanta::cli {

// The option bindings and the --verbose callback hold the options object by reference, so it must
// outlive parsing; the program name is copied into the callbacks.
void AddSynthOptions(CLI::App* command, sound::SinkOptions& options, const std::string& program) {
    command
        ->add_option("--soundfont", options.soundfont,
                     "Soundfont for the built-in synth (default: BREVANTA_SOUNDFONT, else the "
                     "system's General MIDI soundfont)")
        ->check(CLI::ExistingFile);
    command
        ->add_option("--audio-driver", options.audioDriver,
                     "Audio driver for the built-in synth (default: FluidSynth's, then PulseAudio, "
                     "JACK and SDL2, the first that opens)")
        ->check(CLI::Validator([](std::string& name) { return sound::CheckAudioDriver(name); },
                               "DRIVER"));
    // Set at once rather than during parsing, so a report function is there with or without
    // --verbose.
    options.report = [program](const std::string& line) {
        std::cerr << program << ": " << line << '\n';
    };
    command
        ->add_flag_callback(
            "--verbose",
            [program, &options] {
                options.verbose = true;
                sound::SetLibraryLog([program](const std::string& line) {
                    std::cerr << program << ": " << line << '\n';
                });
            },
            "Show the sound libraries' own messages (JACK's, FluidSynth's) on stderr, and "
            "how often the sound server found the synth's stream empty")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void AddSinkOptions(CLI::App* command, sound::SinkOptions& options, const std::string& program) {
    command
        ->add_option("--midi-out", options.midiOut,
                     "Where notes go: internal (the built-in synth, default), port[:NAME] (a MIDI "
                     "port by name or number), record:FILE (a text log), none")
        ->envname("BREVANTA_MIDI_OUT")
        ->check(CLI::Validator(
            [](std::string& value) {
                // The parse is only a check: the choice is thrown away and the option keeps its
                // text. An empty string means accepted; anything else is the error shown.
                sound::MidiOutChoice choice;
                std::string error;
                return sound::ParseMidiOut(value, choice, error) ? std::string() : error;
            },
            "internal|port[:NAME]|record:FILE|none"));
    AddSynthOptions(command, options, program);
    command->add_option("--audio-file", options.audioFile,
                        "Where the file audio driver (--audio-driver file) writes; without it, "
                        "fluidsynth.wav in the current folder, only when no such file exists");
}

}  // namespace brevanta::cli
