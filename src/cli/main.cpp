#include <CLI/CLI.hpp>
#include <iostream>

#include "Commands.h"

int main(int argc, char** argv) {
    CLI::App app{"Brevanta drum machine: work with .beat pattern files without a window",
                 "brevanta-cli"};
    app.set_version_flag("--version", std::string("brevanta-cli ") + BREVANTA_VERSION);
    app.require_subcommand(1);

    brevanta::cli::CommandContext context;
    brevanta::cli::AddDocumentCommands(app, context);
    brevanta::cli::AddDrawCommand(app, context);
    brevanta::cli::AddPlaybackCommands(app, context);
    brevanta::cli::AddSoundCommands(app, context);
    brevanta::cli::AddRenderCommands(app, context);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "brevanta-cli: " << e.what() << " (see brevanta-cli --help)\n";
        return 2;
    }
    return context.exitCode;
}
