#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "SingleInstance.h"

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
    for (const char* option : {"--midi-out", "--soundfont", "--audio-driver", "file"}) {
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

QTEST_GUILESS_MAIN(ProgramTest)
#include "ProgramTest.moc"
