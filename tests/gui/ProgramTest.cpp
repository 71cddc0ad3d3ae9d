#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <functional>
#include <memory>

#include "ServerCapture.h"
#include "SingleInstance.h"
#include "SoundServer.h"
#include "XServer.h"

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
    void aRefusedHandOverSaysSoAndFails();
    void aHandOverGoesToTheSameUserOnly();
    void aNameThatIsNotUtf8Opens();
    void endSignalsKeepTheChangesForTheNextStart_data();
    void endSignalsKeepTheChangesForTheNextStart();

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
    for (const char* option : {"--midi-out", "--soundfont", "--audio-driver", "--audio-file",
                               "--verbose", "--sync", "file"}) {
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
        {"--sync", "midi-clock-in"},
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
        const bool synth = options.front() == "--audio-driver";
        auto input = std::make_unique<brevanta::testbed::JackCapture>(10.0);
        std::string error;
        QVERIFY2(input->Open(&error), error.c_str());
        if (!synth) {
            options[1] += QString::fromStdString(input->MidiPortName());
        }
        const qsizetype before = clients();
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(BREVANTA_PROGRAM,
                      options + QStringList{QString(BREVANTA_TEST_DATA) + "/fast-ten.beat"});
        QVERIFY(program.waitForStarted());
        // The synth's outputs show, or the port's client connects.
        // The synth's outputs show, or the port's client connects.
        QTRY_VERIFY_WITH_TIMEOUT(
            (synth ? input->HasAudioFrom("Brevanta synth") : clients() > before) ||
                program.state() != QProcess::Running,
            20000);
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

void ProgramTest::aRefusedHandOverSaysSoAndFails() {
    Desk desk;
    InstanceServer server;
    QVERIFY(server.Listen(desk.serverName));
    QSignalSpy requests(&server, &InstanceServer::openRequested);
    // A window whose start fails, and one with too many patterns waiting already.
    struct Case {
        std::function<void()> refuse;
        QString reason;
    };
    const Case cases[] = {
        {[&server] { server.RefuseHeld("its start failed"); }, "its start failed"},
        {[&server] {
             server.SetTaker([](const QByteArray&) { return QString("8 patterns wait"); });
             server.Release();
         },
         "8 patterns wait"},
    };
    for (const Case& c : cases) {
        server.Hold();
        QProcess second;
        second.setProcessEnvironment(desk.environment);
        second.start(BREVANTA_PROGRAM, {"/patterns/groove.beat"});
        QVERIFY(second.waitForStarted());
        QTest::qWait(500);
        QCOMPARE(second.state(), QProcess::Running);  // waits for the answer
        c.refuse();
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 10000);
        QCOMPARE(second.exitCode(), 1);
        const QString err = QString::fromUtf8(second.readAllStandardError());
        QCOMPARE(err,
                 "brevanta: the Brevanta window already open cannot take "
                 "\"/patterns/groove.beat\" now: " +
                     c.reason + "\n");
    }
    QCOMPARE(requests.size(), 0);
}

namespace {

// Runs job in a child process as the user "nobody"; false when it cannot be done here.
bool AsAnotherUser(const std::function<void()>& job, pid_t* child) {
    if (getuid() != 0) {
        return false;
    }
    *child = fork();
    if (*child == 0) {
        job();
        _exit(0);
    }
    return *child > 0;
}

}  // namespace

void ProgramTest::aHandOverGoesToTheSameUserOnly() {
    if (getuid() != 0) {
        QSKIP("needs root, to act as another user");
    }
    constexpr uid_t kNobody = 65534;
    // No runtime folder: the shared temporary folder, where another user made the folder
    // first. It is not used: the start opens its own window and tells nobody anything.
    QTemporaryDir shared;
    QVERIFY(chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    qputenv("TMPDIR", shared.path().toUtf8());
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("DISPLAY", ":97533");
    qunsetenv("QT_QPA_PLATFORM");
    const QString own = shared.filePath(QString("brevanta-%1").arg(getuid()));
    QVERIFY(mkdir(QFile::encodeName(own).constData(), 0777) == 0);
    QVERIFY(chmod(QFile::encodeName(own).constData(), 0777) == 0);
    QVERIFY(chown(QFile::encodeName(own).constData(), kNobody, kNobody) == 0);
    QVERIFY(brevanta::gui::InstanceServerName().isEmpty());
    QVERIFY(chown(QFile::encodeName(own).constData(), getuid(), getgid()) == 0);
    QVERIFY(brevanta::gui::InstanceServerName().isEmpty());  // others may enter it
    QVERIFY(chmod(QFile::encodeName(own).constData(), 0700) == 0);
    const QString name = brevanta::gui::InstanceServerName();
    QCOMPARE(name, own + "/brevanta-_97533");

    // Another user listens under the name: the start sends it nothing.
    int report[2];
    QVERIFY(pipe(report) == 0);
    const QByteArray path = QFile::encodeName(name);
    pid_t child = -1;
    QVERIFY(AsAnotherUser(
        [&] {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::copy(path.begin(), path.end(), address.sun_path);
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                chmod(path.constData(), 0777) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                setresuid(kNobody, kNobody, kNobody) != 0 || listen(fd, 4) != 0) {
                _exit(1);
            }
            [[maybe_unused]] ssize_t ready = write(report[1], "r", 1);
            const int peer = accept(fd, nullptr, nullptr);
            char bytes[256];
            const ssize_t got = peer >= 0 ? read(peer, bytes, sizeof bytes) : -1;
            const char answer = got > 0 ? 'y' : 'n';
            [[maybe_unused]] ssize_t told = write(report[1], &answer, 1);
        },
        &child));
    char ready = 0;
    QCOMPARE(read(report[0], &ready, 1), ssize_t(1));
    QProcessEnvironment environment = WithoutDisplay();
    environment.insert("TMPDIR", shared.path());
    environment.remove("XDG_RUNTIME_DIR");
    environment.insert("DISPLAY", ":97533");
    const Run run = Start({"secret project.beat"}, environment);
    char heard = 0;
    QCOMPARE(read(report[0], &heard, 1), ssize_t(1));
    QCOMPARE(heard, 'n');
    waitpid(child, nullptr, 0);
    close(report[0]);
    close(report[1]);
    QVERIFY2(run.err.contains("belongs to another user"), qPrintable(run.err));
    QCOMPARE(run.status, 1);  // its own window, on a display that is not there
    qunsetenv("TMPDIR");
}

void ProgramTest::aNameThatIsNotUtf8Opens() {
    QTemporaryDir dir;
    const QByteArray name = QFile::encodeName(dir.path()) + "/bad\xff\xfe.beat";
    {
        QFile source(QString(BREVANTA_TEST_DATA) + "/grid-sample.beat");
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        FILE* file = fopen(name.constData(), "wb");
        QVERIFY(file);
        QCOMPARE(fwrite(bytes.constData(), 1, bytes.size(), file), std::size_t(bytes.size()));
        fclose(file);
    }
    QProcessEnvironment environment = WithoutDisplay();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", dir.path());
    environment.insert("XDG_STATE_HOME", dir.path());
    // The name's bytes straight from a shell, as a file manager passes them.
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(dir.path());
    program.start(
        "/bin/sh",
        {"-c", "exec \"$0\" --midi-out none \"$(printf 'bad\\377\\376.beat')\"", BREVANTA_PROGRAM});
    QVERIFY(program.waitForStarted());
    QTest::qWait(2000);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(!err.contains("brevanta:"), qPrintable(err));
    QCOMPARE(program.state(), QProcess::Running);
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 0);
    // A name Qt cannot spell back is removed by its bytes.
    QCOMPARE(unlink(name.constData()), 0);
}

void ProgramTest::endSignalsKeepTheChangesForTheNextStart_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGKILL") << int(SIGKILL);
}

void ProgramTest::endSignalsKeepTheChangesForTheNextStart() {
    QFETCH(int, signal);
    if (!brevanta::gui::test::XServer::Installed() ||
        QStandardPaths::findExecutable("xdotool").isEmpty()) {
        QSKIP("Xvfb and xdotool are not installed (scripts/setup.sh installs them)");
    }
    brevanta::gui::test::XServer x;
    QVERIFY(x.Start({"-screen", "0", "1280x1024x24"}));
    QTemporaryDir home;
    QVERIFY(QDir(home.path()).mkpath("run"));
    QFile::setPermissions(home.filePath("run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString pattern = home.filePath("song.beat");
    QVERIFY(QFile::copy(QString(BREVANTA_TEST_DATA) + "/grid-sample.beat", pattern));
    auto contents = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray original = contents(pattern);
    QProcessEnvironment environment = WithoutDisplay();
    environment.insert("DISPLAY", x.Display());
    environment.insert("XDG_RUNTIME_DIR", home.filePath("run"));
    environment.insert("XDG_CONFIG_HOME", home.path());
    environment.insert("XDG_STATE_HOME", home.path());
    const QDir state(home.filePath("brevanta"));
    auto copies = [&state] { return state.entryList({"unsaved-*.beat"}, QDir::Files); };
    // Keys as the user types them, into the window, or into the box it shows.
    auto xdotool = [&x](const QStringList& arguments) {
        QProcess process;
        QProcessEnvironment onDisplay = QProcessEnvironment::systemEnvironment();
        onDisplay.insert("DISPLAY", x.Display());
        process.setProcessEnvironment(onDisplay);
        process.start("xdotool", arguments);
        process.waitForFinished(20000);
        return process.exitCode() == 0 ? QString::fromUtf8(process.readAllStandardOutput())
                                       : QString();
    };
    auto type = [&xdotool](const QStringList& keys, bool intoBox = false) {
        const QStringList windows =
            xdotool({"search", "--sync", "--onlyvisible", "--name", "^Brevanta$"})
                .split('\n', Qt::SkipEmptyParts);
        if (windows.isEmpty() || (intoBox && windows.size() < 2)) {
            return false;
        }
        xdotool({"windowfocus", intoBox ? windows.last() : windows.first()});
        QTest::qWait(300);
        xdotool(QStringList{"key", "--delay", "100"} + keys);
        return true;
    };

    QProcess window;
    window.setProcessEnvironment(environment);
    window.start(BREVANTA_PROGRAM, {"--midi-out", "none", pattern});
    QVERIFY(window.waitForStarted());
    // From the first instrument selector back to the grid, and a box changed.
    QVERIFY(type({"shift+Tab", "space"}));
    // A copy is kept within seconds, not in the pattern's file.
    QTRY_COMPARE_WITH_TIMEOUT(copies().size(), 1, 10000);
    const QByteArray changed = contents(state.filePath(copies().first()));
    QVERIFY(changed != original);
    QCOMPARE(contents(pattern), original);

    ::kill(static_cast<pid_t>(window.processId()), signal);
    QVERIFY(window.waitForFinished(10000));
    if (signal != SIGKILL) {
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        QCOMPARE(window.exitCode(), 0);
    }
    QCOMPARE(contents(pattern), original);
    QCOMPARE(copies().size(), 1);
    QCOMPARE(contents(state.filePath(copies().first())), changed);

    // The next start offers it back (Yes is the default), and a save keeps it for good.
    QProcess next;
    next.setProcessEnvironment(environment);
    next.start(BREVANTA_PROGRAM, {"--midi-out", "none"});
    QVERIFY(next.waitForStarted());
    bool answered = false;
    for (int tries = 0; tries < 40 && !answered; ++tries) {
        answered = type({"Return"}, true);
        QTest::qWait(answered ? 0 : 250);
    }
    QVERIFY(answered);
    QTest::qWait(500);
    QVERIFY(type({"ctrl+s"}));
    QTRY_VERIFY_WITH_TIMEOUT(contents(pattern) != original, 10000);
    QCOMPARE(contents(pattern), changed);
    QTRY_COMPARE_WITH_TIMEOUT(copies().size(), 0, 10000);
    next.terminate();
    QVERIFY(next.waitForFinished(10000));
    QCOMPARE(next.exitCode(), 0);
}

QTEST_GUILESS_MAIN(ProgramTest)
#include "ProgramTest.moc"
