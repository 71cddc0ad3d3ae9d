#include <CLI/CLI.hpp>
#include <QApplication>
#include <QLockFile>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "AppSettings.h"
#include "BrevantaApp.h"
#include "DeviceLogging.h"
#include "EndSignals.h"
#include "FluidSynthSink.h"
#include "Icons.h"
#include "MainFrame.h"
#include "SingleInstance.h"
#include "SinkOptions.h"
#include "StartupProbe.h"
#include "SyncChoice.h"

namespace {

// How long a start waits on a running window that does not answer.
constexpr int kHandOffTimeoutMs = 3000;

// What Qt said while the window system opened; a fatal message comes after its cause.
std::string& StartupWarnings() {
    static std::string warnings;
    return warnings;
}

std::string FirstLine(const QString& text) {
    return text.section('\n', 0, 0).trimmed().toStdString();
}

// While the window system opens, Qt's complaints give way to one line of ours, which gives
// Qt's own reason: the warning that caused the fatal message, then the fatal message.
void StartupMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        std::string& warnings = StartupWarnings();
        warnings += (warnings.empty() ? "" : "; ") + FirstLine(message);
    } else if (type == QtFatalMsg) {
        const char* display = std::getenv("DISPLAY");
        std::cerr << "brevanta: cannot start"
                  << (display ? std::string(" on the display '") + display + "'" : std::string())
                  << ": " << (StartupWarnings().empty() ? "" : StartupWarnings() + "; ")
                  << FirstLine(message) << '\n';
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
    cli.add_option("--sync", options.sync,
                   "Follow another program's time: midi-clock[:PORT], jack-transport[:master] or "
                   "link[:start-stop] (off by default)")
        ->check([](const std::string& text) {
            std::string why;
            return brevanta::sync::ParseSyncChoice(text, &why) ? std::string() : why;
        });
    std::vector<std::string> files;
    cli.add_option("file", files,
                   "A pattern file (.beat) to open; given several, the first opens. A window "
                   "already open on this display takes it over");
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
    if (!files.empty()) {
        // Absolute, for a window that runs in another folder; the name's bytes as they stand,
        // whatever their encoding.
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(files.front(), error);
        options.file = error ? files.front() : absolute.string();
    }

    if (!HasDisplay()) {
        std::cerr << "brevanta: no display to show the window on (DISPLAY and WAYLAND_DISPLAY "
                     "are not set)\n";
        return 1;
    }

    // One window per user and display: a window already open there takes the file. The lock
    // keeps two starts at the same moment from both opening a window.
    const QString serverName = brevanta::gui::InstanceServerName();
    QLockFile startLock(serverName + ".lock");
    bool listen = !serverName.isEmpty();
    if (listen) {
        startLock.tryLock(kHandOffTimeoutMs);
        QString reason;
        switch (brevanta::gui::HandToRunningInstance(
            serverName, QByteArray::fromStdString(options.file), kHandOffTimeoutMs, &reason)) {
            case brevanta::gui::HandOff::Delivered:
                return 0;
            case brevanta::gui::HandOff::Refused:
                std::cerr << "brevanta: the Brevanta window already open cannot take \""
                          << options.file << "\" now: " << reason.toStdString() << '\n';
                return 1;
            case brevanta::gui::HandOff::NoAnswer:
                std::cerr << "brevanta: the Brevanta window already open does not answer; "
                             "opening another\n";
                listen = false;
                break;
            case brevanta::gui::HandOff::Foreign:
                std::cerr << "brevanta: \"" << serverName.toStdString()
                          << "\" belongs to another user; opening a window of its own\n";
                listen = false;
                break;
            case brevanta::gui::HandOff::NoneRunning:
                break;
        }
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

    // Files handed over while the window is still being made wait until it shows, and are
    // refused when it does not.
    brevanta::gui::InstanceServer server;
    server.Hold();
    server.SetTaker([&brevanta](const QByteArray& file) {
        QString refusal;
        if (!brevanta.MainFrame()->OpenFromShell(file.toStdString(), &refusal)) {
            return refusal;
        }
        return QString();
    });
    if (listen) {
        server.Listen(serverName);
    }
    if (startLock.isLocked()) {
        startLock.unlock();
    }

    if (!brevanta.InitInstance()) {
        server.RefuseHeld("its start failed");
        return 1;
    }
    server.Release();
    // Logging out, a closed terminal or Ctrl+C: nothing unsaved is lost.
    brevanta::gui::EndSignals endSignals(
        [&brevanta](int) { brevanta.MainFrame()->CloseUnattended(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &server, [&server] {
        server.SetTaker([](const QByteArray&) { return QString("it is closing"); });
    });
    QMetaObject::invokeMethod(
        brevanta.MainFrame(), [&brevanta] { brevanta.MainFrame()->OfferRecovery(); },
        Qt::QueuedConnection);
    return QApplication::exec();
}
