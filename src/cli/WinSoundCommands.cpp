// `ports` in the Windows build: WinMM's MIDI output devices and whether the MIDI mapper opens.
#include <iostream>
#include <memory>

#include "Commands.h"
#include "WinMmSink.h"

namespace brevanta::cli {

namespace {

void ListPorts() {
    const std::vector<winmm::WinMmPort> ports = winmm::ListWinMmPorts();
    // With no devices the heading itself ends in "none" and the loop prints nothing; otherwise
    // numbering starts at 0.
    std::cout << "MIDI output ports:" << (ports.empty() ? " none" : "") << '\n';
    for (std::size_t i = 0; i < ports.size(); ++i) {
        std::cout << "  " << i << ": " << ports[i].name << " (Windows MultiMedia)\n";
    }
    // Readiness is found by really opening the mapper, which is closed again before the result is
    // printed.
    winmm::WinMmSink mapper;
    const bool ready = mapper.Open() == kMidiOpenOk;
    mapper.Close();
    std::cout << "MIDI mapper: "
              << (ready ? std::string("ready") : "not ready: " + mapper.Status().problem) << '\n';
}

}  // namespace

void AddSoundCommands(CLI::App& app, CommandContext&) {
    auto* ports = app.add_subcommand(
        "ports", "List the MIDI output devices and check whether the MIDI mapper opens");
    // Runs when `ports` is parsed, so registering it opens no device. A mapper that fails to open
    // leaves the context's exit code unchanged.
    ports->callback([] { ListPorts(); });
}

}  // namespace brevanta::cli
