#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

#include "ServerCapture.h"
#include "SingleInstance.h"
#include "SoundServer.h"

using brevanta::gui::InstanceServer;

// The brevanta program's command line, run as a user runs it.
class ProgramTest : public QObject {
    Q_OBJECT

  private slots:
    void helpAndVersionNeedNoDisplay();
    void withoutADisplayItSaysSoInOneLine();
    void aWrongCommandLineIsAUsageError();
    void aFatalStartGivesQtsReason();
    void aSecondStartHandsItsFileToTheRunningWindow();
    void aWedgedWindowDoesNotHoldUpASecondStart();
    void aSocketLeftBehindIsReplaced();
    void offscreenWindowsShareNothing();
    void theRecorderNeverEmptiesThePatternItOpens();
    void livesWhenTheSoundServerGoesAway();

  private:
    struct Run {
        int status = -1;
        QString out;
        QString err;
    };
    static Run Start(const QStringList& arguments, const QProcessEnvironment& environment);
    static QProcessEnvironment WithoutDisplay();
    // A display nobody answers on, with a runtime folder of its own: the server's name in it.
    struct Desk {
        QTemporaryDir runtime;
        QProcessEnvironment environment = WithoutDisplay();
        QString serverName;
        Desk() {
            environment.insert("XDG_RUNTIME_DIR", runtime.path());
            environment.insert("DISPLAY", ":97532.0");
            // The name as this user's program works it out on that display, from the outside.
            qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
            qputenv("DISPLAY", ":97532");
            qunsetenv("QT_QPA_PLATFORM");  // as the program's environment has it
            serverName = brevanta::gui::InstanceServerName();
        }
    };
};

ProgramTest::Run ProgramTest::Start(const QStringList& arguments,
                                    const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(BREVANTA_PROGRAM, arguments);
    Run run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QProcessEnvironment ProgramTest::WithoutDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(name);
    }
    return environment;
}

void ProgramTest::helpAndVersionNeedNoDisplay() {
    const Run version = Start({"--version"}, WithoutDisplay());
    QCOMPARE(version.status, 0);
    QVERIFY(version.out.startsWith("brevanta "));
    const Run help = Start({"--help"}, WithoutDisplay());
    QCOMPARE(help.status, 0);
    for (const char* option :
         {"--midi-out", "--soundfont", "--audio-driver", "--audio-file", "--verbose", "file"}) {
        QVERIFY2(help.out.contains(option), option);
    }
}

void ProgramTest::withoutADisplayItSaysSoInOneLine() {
    Run run = Start({}, WithoutDisplay());
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY(run.err.startsWith("brevanta: no display"));

    // A display that nobody answers on: still one line, no Qt report or abort.
    QProcessEnvironment unreachable = WithoutDisplay();
    unreachable.insert("DISPLAY", ":97531");
    run = Start({}, unreachable);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY(run.err.contains("':97531'"));
}

void ProgramTest::aWrongCommandLineIsAUsageError() {
    const std::vector<QStringList> cases = {
        {"--midi-out", "speakers"},
        {"--audio-driver", "no-such-driver"},
        {"--no-such-option"},
    };
    for (const QStringList& arguments : cases) {
        const Run run = Start(arguments, WithoutDisplay());
        QCOMPARE(run.status, 2);
        QVERIFY(run.err.startsWith("brevanta: "));
        QVERIFY(run.err.contains("brevanta --help"));
    }
}

void ProgramTest::aFatalStartGivesQtsReason() {
    QProcessEnvironment environment = WithoutDisplay();
    environment.insert("QT_QPA_PLATFORM", "no-such-platform");
    const Run run = Start({}, environment);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.err.startsWith("brevanta: "), qPrintable(run.err));
    QVERIFY2(run.err.contains("\"no-such-platform\""), qPrintable(run.err));
}

void ProgramTest::aSecondStartHandsItsFileToTheRunningWindow() {
    Desk desk;
    InstanceServer server;
    QVERIFY(server.Listen(desk.serverName));
    QSignalSpy requests(&server, &InstanceServer::openRequested);
    QTemporaryDir patterns;
    struct Case {
        QStringList arguments;
        QString handed;
    };
    const std::vector<Case> cases = {
        {{"groove.beat"}, patterns.filePath("groove.beat")},
        {{"first.beat", "second.beat"}, patterns.filePath("first.beat")},
        {{}, QString()},
    };
    for (const Case& c : cases) {
        QProcess second;
        second.setProcessEnvironment(desk.environment);
        second.setWorkingDirectory(patterns.path());
        second.start(BREVANTA_PROGRAM, c.arguments);
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.takeFirst().value(0).toString(), c.handed);
    }
}

void ProgramTest::aWedgedWindowDoesNotHoldUpASecondStart() {
    Desk desk;
    // Listens, and never reads or answers.
    QLocalServer wedged;
    QVERIFY(wedged.listen(desk.serverName));
    QProcess second;
    second.setProcessEnvironment(desk.environment);
    QElapsedTimer clock;
    clock.start();
    second.start(BREVANTA_PROGRAM, {"groove.beat"});
    QVERIFY(second.waitForFinished(20000));
    QVERIFY(clock.elapsed() < 15000);
    // It gave up on the window and tried its own, on a display that is not there.
    const QString err = QString::fromUtf8(second.readAllStandardError());
    QVERIFY2(err.contains("does not answer"), qPrintable(err));
    QCOMPARE(second.exitCode(), 1);
}

void ProgramTest::offscreenWindowsShareNothing() {
    // Qt's offscreen platform is no desktop: a start there opens its own window, even with
    // a display named and a window listening on it.
    Desk desk;
    InstanceServer server;
    QVERIFY(server.Listen(desk.serverName));
    QSignalSpy requests(&server, &InstanceServer::openRequested);
    QTemporaryDir home;
    QProcessEnvironment environment = desk.environment;
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", home.path());
    QProcess own;
    own.setProcessEnvironment(environment);
    own.start(BREVANTA_PROGRAM, {"--midi-out", "none"});
    QVERIFY(own.waitForStarted());
    QTest::qWait(2000);
    QCOMPARE(own.state(), QProcess::Running);
    QCOMPARE(requests.size(), 0);
    own.terminate();
    QVERIFY(own.waitForFinished(10000));
}

void ProgramTest::aSocketLeftBehindIsReplaced() {
    Desk desk;
    // A socket file with nobody behind it, as a program that crashed leaves it.
    const QByteArray path = QFile::encodeName(desk.serverName);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    QVERIFY(std::size_t(path.size()) < sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    QCOMPARE(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    QVERIFY(QFile::exists(desk.serverName));

    // A start finds nobody there and goes on to open its own window (no display here).
    Run run = Start({"groove.beat"}, desk.environment);
    QCOMPARE(run.status, 1);
    QVERIFY2(!run.err.contains("does not answer"), qPrintable(run.err));

    // The window's end takes the name over.
    InstanceServer server;
    QVERIFY(server.Listen(desk.serverName));
    QSignalSpy requests(&server, &InstanceServer::openRequested);
    QProcess second;
    second.setProcessEnvironment(desk.environment);
    second.start(BREVANTA_PROGRAM, {"/patterns/groove.beat"});
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.takeFirst().value(0).toString(), QString("/patterns/groove.beat"));
}

void ProgramTest::theRecorderNeverEmptiesThePatternItOpens() {
    // The recorder's file named on the command line or in the environment is the pattern.
    for (bool fromEnvironment : {false, true}) {
        QTemporaryDir dir;
        const QString pattern = dir.filePath("song.beat");
        QVERIFY(QFile::copy(QString(BREVANTA_TEST_DATA) + "/grid-sample.beat", pattern));
        QFile file(pattern);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_CONFIG_HOME", dir.path());
        environment.remove("BREVANTA_MIDI_OUT");
        QStringList arguments = {pattern};
        if (fromEnvironment) {
            environment.insert("BREVANTA_MIDI_OUT", "record:" + pattern);
        } else {
            arguments = QStringList{"--midi-out", "record:" + pattern} + arguments;
        }
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(BREVANTA_PROGRAM, arguments);
        // The program says so on stderr and in a box that waits for the user; it lives.
        QString err;
        QTRY_VERIFY_WITH_TIMEOUT(
            (err += QString::fromUtf8(process.readAllStandardError())).contains('\n'), 20000);
        QCOMPARE(process.state(), QProcess::Running);
        process.kill();
        process.waitForFinished();
        err += QString::fromUtf8(process.readAllStandardError());
        // (The offscreen platform adds lines of Qt's own.)
        QCOMPARE(err.split('\n').filter("brevanta: "),
                 QStringList{"brevanta: The MIDI recorder's file \"" + pattern +
                             "\" is the pattern: notes are not recorded, and the pattern is left "
                             "as it is."});
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }
}

// The window plays through the built-in synth's JACK driver, or into a JACK MIDI port, and the
// server goes away: the program says so once on stderr and keeps its window open. Without
// SIGPIPE ignored, libjack's next write to the server's socket ended it.
void ProgramTest::livesWhenTheSoundServerGoesAway() {
    struct Case {
        QStringList options;
        QString said;
    };
    const Case cases[] = {
        {{"--audio-driver", "jack"}, "brevanta: built-in synth: the sound server went away"},
        {{"--midi-out", "port:"}, "brevanta: MIDI port: the sound server went away"},
    };
    using brevanta::testbed::ServerKind;
    using brevanta::testbed::SoundServer;
    if (!SoundServer::Installed(ServerKind::Jack)) {
        QSKIP("no JACK server (jackd) to start");
    }
    for (const Case& c : cases) {
        SoundServer server(ServerKind::Jack);
        // The test bed ignores SIGPIPE; the program must not inherit that (see below).
        std::signal(SIGPIPE, SIG_DFL);
        QVERIFY2(server.Start(), server.Error().c_str());
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_CONFIG_HOME", home.path());
        environment.insert("JACK_DEFAULT_SERVER", QString::fromStdString(server.JackName()));
        environment.insert("JACK_NO_START_SERVER", "1");
        // JACK 1 makes an acknowledgement pipe in its folder for each client that connects.
        const QDir folder(QString("/dev/shm/jack-%1/%2")
                              .arg(getuid())
                              .arg(QString::fromStdString(server.JackName())));
        const auto clients = [&folder] {
            return folder.entryList({"jack-ack-fifo-*"}, QDir::System).size();
        };
        QStringList options = c.options;
        std::unique_ptr<brevanta::testbed::JackCapture> input;
        if (options.front() == "--midi-out") {
            input = std::make_unique<brevanta::testbed::JackCapture>(10.0);
            std::string error;
            QVERIFY2(input->Open(&error), error.c_str());
            options[1] += QString::fromStdString(input->MidiPortName());
        }
        const qsizetype before = clients();
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(BREVANTA_PROGRAM,
                      options + QStringList{QString(BREVANTA_TEST_DATA) + "/fast-ten.beat"});
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(clients() > before || program.state() != QProcess::Running, 20000);
        QTest::qWait(500);
        if (program.state() != QProcess::Running) {
            const QString err = QString::fromUtf8(program.readAllStandardError());
            if (err.contains("soundfont")) {
                QSKIP("no General MIDI soundfont");
            }
            QFAIL(qPrintable("the program ended: " + err));
        }

        // The test's own client goes first: this process does not ignore SIGPIPE, and the
        // program it starts must not inherit an ignored one.
        input.reset();
        server.Stop();
        QString err;
        QTRY_VERIFY_WITH_TIMEOUT(
            (err += QString::fromUtf8(program.readAllStandardError())).contains("went away"), 5000);
        QTest::qWait(1000);
        QCOMPARE(program.state(), QProcess::Running);
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
        err += QString::fromUtf8(program.readAllStandardError());
        // The offscreen platform's own note on size hints is no word of the program's.
        err.remove(QRegularExpression("[^\n]*propagateSizeHints[^\n]*\n"));
        QCOMPARE(err.count("\n"), 1);
        QVERIFY2(err.startsWith(c.said), qPrintable(err));
    }
}

QTEST_GUILESS_MAIN(ProgramTest)
#include "ProgramTest.moc"
