#include <CLI/CLI.hpp>
#include <QApplication>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "AppSettings.h"
#include "BrevantaApp.h"
#include "FluidSynthSink.h"
#include "Icons.h"
#include "SinkOptions.h"
#include "SoundLog.h"
#include "StartupProbe.h"

namespace {

// While the window system opens, Qt's complaints about it give way to one line of ours.
void StartupMessages(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type == QtFatalMsg) {
        const char* display = std::getenv("DISPLAY");
        std::cerr << "brevanta: cannot open a window on the display"
                  << (display ? std::string(" '") + display + "'" : std::string())
                  << " (no X server or Wayland compositor answered)\n";
        std::_Exit(1);
    }
}

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGPIPE
    // A closed pipe or socket (a sound server that went away under libjack) is a write error
    // for whoever wrote, not the end of the program and of the unsaved pattern.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    brevanta::sound::QuietSoundLibraries();
    CLI::App cli{"Brevanta drum machine: program a rhythm in a grid and play it", "brevanta"};
    cli.set_version_flag("--version", std::string("brevanta ") + BREVANTA_VERSION);
    brevanta::gui::StartOptions options;
    brevanta::cli::AddSinkOptions(&cli, options.sink, "brevanta");
    std::string file;
    cli.add_option("file", file, "A pattern file (.beat) to open");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return cli.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return cli.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "brevanta: " << e.what() << " (see brevanta --help)\n";
        return 2;
    }
    options.file = QString::fromStdString(file);

    if (!HasDisplay()) {
        std::cerr << "brevanta: no display to show the window on (DISPLAY and WAYLAND_DISPLAY "
                     "are not set)\n";
        return 1;
    }

    // While Qt connects to the display: FluidSynth's view of this build (it probes every
    // sound card), which the built-in synth needs first when it opens.
    std::thread soundFacts([] { brevanta::sound::AudioDriverNames(); });

    qInstallMessageHandler(StartupMessages);
    // Qt's own options are not ours; the program's were read above.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    qInstallMessageHandler(nullptr);
    QApplication::setOrganizationName(brevanta::gui::kSettingsOrganisation);
    QApplication::setApplicationName(brevanta::gui::kSettingsApplication);
    QApplication::setApplicationVersion(BREVANTA_VERSION);
    QGuiApplication::setDesktopFileName("brevanta");
    QApplication::setWindowIcon(brevanta::gui::AppIcon());

    brevanta::gui::WatchFirstGridPaint();
    soundFacts.join();
    brevanta::gui::CBrevantaApp brevanta(std::move(options));
    if (!brevanta.InitInstance()) {
        return 1;
    }
    return QApplication::exec();
}
