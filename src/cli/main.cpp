#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>

#include "Commands.h"
#ifndef _WIN32
#include "DeviceLogging.h"
#endif

int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // Past a file size limit a write fails with a reason to report, instead of killing us.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
#ifdef SIGPIPE
    // The same for a closed pipe or socket: standard output read by a program that quit, or a
    // sound server that went away under libjack.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifndef _WIN32
    brevanta::sound::QuietSoundLibraries();
#endif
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
    // A full disk or a closed pipe behind standard output is a failure, not a success.
    if (context.exitCode == 0 && !brevanta::cli::OutputWritten()) {
        return 1;
    }
    return context.exitCode;
}
