#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "../core/JackServer.h"

// The brevanta program's command line, run as a user runs it.
class ProgramTest : public QObject {
    Q_OBJECT

  private slots:
    void helpAndVersionNeedNoDisplay();
    void withoutADisplayItSaysSoInOneLine();
    void aWrongCommandLineIsAUsageError();
    void livesWhenTheSoundServerGoesAway();

  private:
    struct Run {
        int status = -1;
        QString out;
        QString err;
    };
    static Run Start(const QStringList& arguments, const QProcessEnvironment& environment);
    static QProcessEnvironment WithoutDisplay();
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
        {"a.beat", "b.beat"},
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
        {{"--midi-out", "port:brevanta-test-input"},
         "brevanta: MIDI port: the sound server went away"},
    };
    for (const Case& c : cases) {
        brevanta::test::JackServer server;
        if (!server.Running()) {
            QSKIP("no JACK server (jackd) to start");
        }
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_CONFIG_HOME", home.path());
        environment.insert("JACK_DEFAULT_SERVER", QString::fromStdString(server.Name()));
        environment.insert("JACK_NO_START_SERVER", "1");
        // JACK 1 makes an acknowledgement pipe in its folder for each client that connects.
        const QDir folder(QString("/dev/shm/jack-%1/%2")
                              .arg(getuid())
                              .arg(QString::fromStdString(server.Name())));
        const auto clients = [&folder] {
            return folder.entryList({"jack-ack-fifo-*"}, QDir::System).size();
        };
        std::unique_ptr<brevanta::test::JackMidiInput> input;
        if (c.options.front() == "--midi-out") {
            input = std::make_unique<brevanta::test::JackMidiInput>(server.Name());
            QVERIFY(input->Ready());
        }
        const qsizetype before = clients();
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(BREVANTA_PROGRAM,
                      c.options + QStringList{QString(BREVANTA_TEST_DATA) + "/fast-ten.beat"});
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
        QCOMPARE(err.count("\n"), 1);
        QVERIFY2(err.startsWith(c.said), qPrintable(err));
    }
}

QTEST_GUILESS_MAIN(ProgramTest)
#include "ProgramTest.moc"
