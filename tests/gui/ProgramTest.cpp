#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

// The brevanta program's command line, run as a user runs it.
class ProgramTest : public QObject {
    Q_OBJECT

  private slots:
    void helpAndVersionNeedNoDisplay();
    void withoutADisplayItSaysSoInOneLine();
    void aWrongCommandLineIsAUsageError();
    void theRecorderNeverEmptiesThePatternItOpens();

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

QTEST_GUILESS_MAIN(ProgramTest)
#include "ProgramTest.moc"
