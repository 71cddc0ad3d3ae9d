#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>

#include "AppSettings.h"
#include "BrevantaApp.h"
#include "BrevantaView.h"
#include "GridWidget.h"
#include "GuiTestUtil.h"
#include "MainFrame.h"
#include "PatternFile.h"
#include "SoundOutputDlg.h"
#include "SoundServer.h"
#include "TransportPanel.h"

#include <jack/jack.h>
#include <jack/transport.h>

using namespace brevanta;
using namespace brevanta::gui;
using gui::test::PrivateSettings;
using gui::test::WhenModal;

// The window whose sound server goes away while it plays: it plays on without sound and
// saves its unsaved pattern whole. (The program's own handling of SIGPIPE, which libjack
// raises here, is tested on the real program in ProgramTest; this process ignores it as the
// program does.)
class SoundServerTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void theWindowPlaysOnAndSaves();
    void theWindowSaysOnceAndJoinsItsServerAgain();
    void aHungServerDoesNotKeepTheWindowFromShowing();
    void theWindowFollowsTheJackTransport();

  private:
    PrivateSettings m_settings;
};

void SoundServerTest::initTestCase() {
    QVERIFY(m_settings.Enter());
    std::signal(SIGPIPE, SIG_IGN);
}

void SoundServerTest::theWindowPlaysOnAndSaves() {
    using testbed::ServerKind;
    if (!testbed::SoundServer::Installed(ServerKind::Jack)) {
        QSKIP("no JACK server (jackd) to start");
    }
    testbed::SoundServer server(ServerKind::Jack);
    QVERIFY2(server.Start(), server.Error().c_str());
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
    // The synth may still be loading its soundfont as the window shows.
    [[maybe_unused]] const bool opened =
        QTest::qWaitFor([&app] { return app.Sink() != nullptr; }, 10000);
    if (!app.Sink() || !app.MainFrame()->Grid().View().GetMidiOutput().IsOpen()) {
        QSKIP("the built-in synth did not open on the JACK server");
    }
    CMainFrame& frame = *app.MainFrame();
    // The server's own rate and period, not what the synth asked for.
    QCOMPARE(SoundStatusLine(frame.Grid().View().GetMidiOutput()),
             QString("Playing through JACK, 48 kHz, 5.3 ms buffer, no underruns."));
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

namespace {

// The message boxes on screen.
std::vector<QMessageBox*> ShownBoxes() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            boxes.push_back(box);
        }
    }
    return boxes;
}

}  // namespace

// The built-in synth on the PulseAudio server that the settings name: the status line says
// how it plays; when the server goes away, one notice that stops nothing and the reason on
// the status line; when it is back, the synth joins it again by itself.
void SoundServerTest::theWindowSaysOnceAndJoinsItsServerAgain() {
    using testbed::ServerKind;
    testbed::SoundServer server(ServerKind::PulseAudio);
    QVERIFY2(testbed::SoundServer::Installed(ServerKind::PulseAudio),
             "PulseAudio is not installed (scripts/setup.sh installs it)");
    QVERIFY2(server.Start(), (server.Error() + server.Log()).c_str());
    {
        AppSettings settings;
        SoundChoice choice;
        choice.audioDriver = "pulseaudio";
        settings.SetSound(choice);
    }
    std::mutex mutex;
    std::vector<std::string> reports;
    StartOptions options;
    options.sink.report = [&](const std::string& line) {
        std::lock_guard lock(mutex);
        reports.push_back(line);
    };
    CBrevantaApp app(options);
    QVERIFY(app.InitInstance());
    CMainFrame& frame = *app.MainFrame();
    const CMidiOutput& output = frame.Grid().View().GetMidiOutput();
    // The synth's own rate, which the server resamples, and the stream's length that the
    // server granted for the 40 ms asked.
    const QRegularExpression playing(
        "^Playing through PulseAudio, 64 kHz, (2\\d|3\\d|4\\d)\\.\\d ms buffer, no underruns\\.$");
    // It opens as the window shows.
    QTRY_VERIFY_WITH_TIMEOUT(playing.match(SoundStatusLine(output)).hasMatch(), 10000);
    QTest::mouseClick(frame.TransportPanel().Button(kCmdPlay), Qt::LeftButton);
    QTRY_VERIFY(frame.Grid().View().m_playColumn >= 2);

    server.Stop();
    QTRY_COMPARE_WITH_TIMEOUT(ShownBoxes().size(), std::size_t{1}, 10000);
    QVERIFY(ShownBoxes().front()->text().contains("the sound server went away"));
    QCOMPARE(ShownBoxes().front()->icon(), QMessageBox::Warning);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(SoundStatusLine(output).startsWith("Nothing plays: the sound server went away"));
    const int column = frame.Grid().View().m_playColumn;
    QTRY_VERIFY(frame.Grid().View().m_playColumn != column);

    QVERIFY2(server.Start(), (server.Error() + server.Log()).c_str());
    QTRY_VERIFY_WITH_TIMEOUT(playing.match(SoundStatusLine(output)).hasMatch(), 10000);
    // The same notice says so: never a second box.
    QTRY_VERIFY(ShownBoxes().front()->text().contains("server is back"));
    QCOMPARE(ShownBoxes().size(), std::size_t{1});
    QCOMPARE(ShownBoxes().front()->icon(), QMessageBox::Information);
    {
        std::lock_guard lock(mutex);
        QCOMPARE(std::count_if(reports.begin(), reports.end(),
                               [](const std::string& line) {
                                   return line.find("went away") != std::string::npos;
                               }),
                 1);
    }
    QTest::mouseClick(frame.TransportPanel().Button(kCmdStop), Qt::LeftButton);
}

// The PulseAudio server is there but does not answer: the window shows at once, and the
// "Sorry" box says why over it once the output gives up.
void SoundServerTest::aHungServerDoesNotKeepTheWindowFromShowing() {
    using testbed::ServerKind;
    testbed::SoundServer server(ServerKind::PulseAudio);
    QVERIFY2(server.Start(), (server.Error() + server.Log()).c_str());
    {
        AppSettings settings;
        SoundChoice choice;
        choice.audioDriver = "pulseaudio";
        settings.SetSound(choice);
    }
    server.Signal(SIGSTOP);
    QString sorry;
    bool windowFirst = false;
    CBrevantaApp* started = nullptr;
    WhenModal<QMessageBox>(
        [&](QMessageBox* box) {
            sorry = box->text();
            windowFirst = started && started->MainFrame() && started->MainFrame()->isVisible();
            box->button(QMessageBox::Ok)->click();
        },
        2000);
    CBrevantaApp app(StartOptions{});
    started = &app;
    QVERIFY(app.InitInstance());
    QVERIFY(app.MainFrame()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!sorry.isEmpty(), 20000);
    server.Signal(SIGCONT);
    QVERIFY(windowFirst);
    QVERIFY2(sorry.contains("did not answer"), qPrintable(sorry));
    QVERIFY(!app.MainFrame()->Grid().View().GetMidiOutput().IsOpen());
}

// With --sync jack-transport the window says what it follows in its status line, and the
// transport's rolling and stopping play and stop it; without --sync there is no status line.
void SoundServerTest::theWindowFollowsTheJackTransport() {
    using testbed::ServerKind;
    if (!testbed::SoundServer::Installed(ServerKind::Jack)) {
        QSKIP("no JACK server (jackd) to start");
    }
    testbed::SoundServer server(ServerKind::Jack);
    QVERIFY2(server.Start(), server.Error().c_str());
    {
        StartOptions plain;
        plain.sink.midiOut = "none";
        CBrevantaApp app(plain);
        QVERIFY(app.InitInstance());
        QVERIFY(app.SyncStatus().isEmpty());
    }
    StartOptions options;
    options.sink.midiOut = "none";
    options.sync = "jack-transport";
    CBrevantaApp app(options);
    QVERIFY(app.InitInstance());
    QTRY_COMPARE_WITH_TIMEOUT(app.SyncStatus(), QString("Following JACK transport at our tempo"),
                              5000);
    jack_client_t* client = jack_client_open("sync-gui-test", JackNoStartServer, nullptr);
    QVERIFY(client);
    const CBrevantaView& view = app.MainFrame()->Grid().View();
    const auto playing = [&] {
        const ViewLock::Hold hold(app.Document().Lock());
        return view.IsPlaying();
    };
    QVERIFY(!playing());
    // Our own tempo stands for the transport's (no master): shown, the document's unchanged.
    CTransportPanel& panel = app.MainFrame()->TransportPanel();
    const int tempo = app.Document().m_tempo;
    QCOMPARE(panel.TempoSlider()->value(), tempo);
    QCOMPARE(panel.PeriodBox()->text(), QString::number(StepPeriodMs(tempo)) + ".00");
    jack_transport_start(client);
    QTRY_VERIFY_WITH_TIMEOUT(playing(), 5000);
    jack_transport_stop(client);
    QTRY_VERIFY_WITH_TIMEOUT(!playing(), 5000);
    jack_client_close(client);
    QCOMPARE(app.Document().m_tempo, tempo);
}

QTEST_MAIN(SoundServerTest)
#include "SoundServerTest.moc"
