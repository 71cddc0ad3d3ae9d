/*
 * Adds the ports subcommand, which prints the MIDI output ports and then tries out the built-in
 * synth with the given options, reporting its state, soundfont and audio driver.
 */
#include <iostream>
#include <memory>

#include "Commands.h"
#include "FluidSynthSink.h"
#include "MidiPortSink.h"
#include "SinkOptions.h"

namespace brevanta::cli {

namespace {

void ListPorts(const sound::SinkOptions& options) {
    sound::MidiPortList list = sound::ListMidiPorts();
    std::cout << "MIDI output ports:" << (list.ports.empty() ? " none" : "") << '\n';
    for (std::size_t i = 0; i < list.ports.size(); ++i) {
        std::cout << "  " << i << ": " << list.ports[i].name << " (" << list.ports[i].api << ")\n";
    }
    // Problems are shown only when the list is empty; once one port is found they are not printed.
    if (list.ports.empty()) {
        for (const std::string& problem : list.problems) {
            std::cout << "  " << problem << '\n';
        }
    }

    // Only the soundfont and driver are carried over, since the check concerns the synth and not
    // the chosen MIDI output.
    sound::SynthOptions synthOptions;
    synthOptions.soundfont = options.soundfont;
    synthOptions.audioDriver = options.audioDriver;
    synthOptions.checkOnly = true;
    sound::FluidSynthSink synth(synthOptions);
    bool ready = synth.Open() == kMidiOpenOk;
    synth.Close();
    std::cout << "Built-in synth: "
              << (ready ? std::string("ready") : "not ready: " + synth.LastError()) << '\n';
    // The reference points into synth, which must stay alive until the lines below are printed.
    const sound::SoundfontChoice& soundfont = synth.Soundfont();
    std::cout << "  soundfont: "
              << (soundfont.path.empty() ? std::string("none found")
                                         : soundfont.path + " (" + soundfont.source + ")")
              << '\n';
    std::cout << "  audio driver: " << synth.AudioDriver() << '\n';
}

}  // namespace

// The context is unused: a synth that is not ready is part of the printed answer and does not
// change the exit code.
void AddSoundCommands(CLI::App& app, CommandContext&) {
    auto* ports = app.add_subcommand(
        "ports", "List the MIDI output ports and check whether the built-in synth can play");
    auto options = std::make_shared<sound::SinkOptions>();
    AddSynthOptions(ports, *options);
    ports->callback([options] { ListPorts(*options); });
}

}  // namespace brevanta::cli
