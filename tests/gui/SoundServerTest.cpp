#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <mutex>
#include <string>
#include <vector>

#include "../core/JackServer.h"
#include "AppSettings.h"
#include "BrevantaApp.h"
#include "BrevantaView.h"
#include "GridWidget.h"
#include "MainFrame.h"
#include "PatternFile.h"
#include "TransportPanel.h"

using namespace brevanta;
using namespace brevanta::gui;

// The window whose sound server goes away while it plays: it plays on without sound and
// saves its unsaved pattern whole. (The program's own handling of SIGPIPE, which libjack
// raises here, is tested on the real program in ProgramTest; this process ignores it as the
// program does.)
class SoundServerTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void theWindowPlaysOnAndSaves();

  private:
    QTemporaryDir m_config;
};

void SoundServerTest::initTestCase() {
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    qunsetenv("BREVANTA_MIDI_OUT");
    std::signal(SIGPIPE, SIG_IGN);
}

void SoundServerTest::theWindowPlaysOnAndSaves() {
    test::JackServer server;
    if (!server.Running()) {
        QSKIP("no JACK server (jackd) to start");
    }
    server.Export();
    std::mutex mutex;
    std::vector<std::string> reports;
    StartOptions options;
    options.sink.audioDriver = "jack";
    options.sink.report = [&](const std::string& line) {
        std::lock_guard lock(mutex);
        reports.push_back(line);
    };
    CBrevantaApp app(options);
    QVERIFY(app.InitInstance());
    if (!app.Sink() || !app.MainFrame()->Grid().View().GetMidiOutput().IsOpen()) {
        QSKIP("the built-in synth did not open on the JACK server");
    }
    CMainFrame& frame = *app.MainFrame();
    CBrevantaDoc& doc = app.Document();
    doc.Box(2, 5) = 1;
    doc.SetModifiedFlag();
    QTest::mouseClick(frame.TransportPanel().Button(kCmdPlay), Qt::LeftButton);
    QTRY_VERIFY(frame.Grid().View().m_playColumn >= 2);

    server.Stop();
    const auto said = [&] {
        std::lock_guard lock(mutex);
        return reports;
    };
    QTRY_COMPARE_WITH_TIMEOUT(said().size(), std::size_t{1}, 5000);
    QVERIFY(said().front().rfind("built-in synth: the sound server went away", 0) == 0);
    QVERIFY(app.Sink()->ServerLost());

    // Still stepping; then the pattern is saved as it is.
    const int column = frame.Grid().View().m_playColumn;
    QTRY_VERIFY(frame.Grid().View().m_playColumn != column);
    QVERIFY(frame.Grid().View().m_playing);
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.beat");
    QVERIFY(frame.DoSave(path));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll().toStdString(), PatternFile::Serialize(doc));
    QCOMPARE(doc.Box(2, 5), 1);
    QCOMPARE(said().size(), std::size_t{1});
    QTest::mouseClick(frame.TransportPanel().Button(kCmdStop), Qt::LeftButton);
}

QTEST_MAIN(SoundServerTest)
#include "SoundServerTest.moc"
