#include <sched.h>
#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "AppSettings.h"
#include "BrevantaApp.h"
#include "BrevantaView.h"
#include "GridWidget.h"
#include "GuiTestUtil.h"
#ifdef BREVANTA_SYNC_HAVE_LINK
#include "LinkSync.h"
#endif
#include "MainFrame.h"
#include "SoundServer.h"
#include "SyncDlg.h"
#include "TransportPanel.h"

#include <jack/jack.h>

using namespace brevanta;
using namespace brevanta::gui;
using gui::test::PrivateSettings;
using gui::test::WhenModal;

namespace {

// The tests' other JACK transport client (jack_master.py), a command a line.
class TransportClient {
  public:
    explicit TransportClient(const QStringList& args) {
        m_process.start("/usr/bin/python3",
                        QStringList{QString(BREVANTA_SYNC_TESTS) + "/jack_master.py"} + args);
        m_ready = m_process.waitForStarted() && Line() == "ready";
    }
    ~TransportClient() {
        m_process.write("quit\n");
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    bool Ready() const { return m_ready; }
    QString Ask(const QString& command) {
        m_process.write((command + "\n").toUtf8());
        return Line();
    }

  private:
    QString Line() {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000)) {
                return {};
            }
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }
    QProcess m_process;
    bool m_ready = false;
};

bool Playing(CBrevantaApp& app) {
    const ViewLock::Hold hold(app.Document().Lock());
    return app.MainFrame()->Grid().View().IsPlaying();
}

// Opens Options > Sync..., lets answer set the dialog up, and presses its OK.
void ChooseSync(CBrevantaApp& app, std::function<void(SyncDlg*)> answer) {
    WhenModal<SyncDlg>([answer = std::move(answer)](SyncDlg* dialog) {
        answer(dialog);
        dialog->accept();
    });
    app.MainFrame()->OnSync();
}

}  // namespace

// The Sync dialog, and the choice it makes as the window keeps it: in the settings, at the
// next start, and under a --sync of one run.
class SyncDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void theDialogShowsAndMakesEachChoice();
    void theChoiceIsKeptForTheNextStartButNotOneRunsSync();
    void okWhilePlayingFollowsTheTransportAndOffReturnsToThePattern();
    void aTempoSetWhileMasterIsTheTransportsTempo();
    void aSourceThatCannotOpenSaysWhyAndSyncStaysOff();
    // Last: it leaves the process in a network namespace of its own.
    void followingLinkProposesOurTempoPlayAndStop();

  private:
    PrivateSettings m_settings;
};

void SyncDialogTest::initTestCase() {
    QVERIFY(m_settings.Enter());
}

void SyncDialogTest::init() {
    PrivateSettings::Clear();
}

void SyncDialogTest::cleanup() {
    gui::test::DropPendingAnswers();
}

void SyncDialogTest::theDialogShowsAndMakesEachChoice() {
    const QStringList ports{"Midi Through:Midi Through Port-0 14:0", "system:midi_capture_1"};
    for (const QString& text :
         {QString(), QString("midi-clock:system:midi_capture_1"), QString("jack-transport"),
          QString("jack-transport:master"), QString("link"), QString("link:start-stop")}) {
        SyncDlg dialog(text, ports);
        QCOMPARE(dialog.Choice(), text);
    }
    // A port that is gone stays the choice; only the chosen source's own option is enabled.
    SyncDlg gone("midi-clock:USB MIDI 20:0", ports);
    QCOMPARE(gone.PortList()->currentText(), QString("USB MIDI 20:0"));
    QVERIFY(gone.PortList()->isEnabled());
    QVERIFY(!gone.MasterBox()->isEnabled());
    QVERIFY(!gone.StartStopBox()->isEnabled());

    // By keys alone: Link with start and stop.
    SyncDlg keys({}, {});
    keys.show();
    QVERIFY(QTest::qWaitForWindowActive(&keys));
    QVERIFY(!keys.ClockButton()->isEnabled());  // no ports to follow
    // A button's key clicks it a moment later, as a click shows.
    QTest::keyClick(&keys, Qt::Key_L, Qt::AltModifier);
    QTRY_VERIFY(keys.LinkButton()->isChecked());
    QTest::keyClick(&keys, Qt::Key_S, Qt::AltModifier);
    QTRY_COMPARE(keys.Choice(), QString("link:start-stop"));
    QCOMPARE(keys.PortList()->accessibleName(), QString("MIDI clock port"));
}

void SyncDialogTest::theChoiceIsKeptForTheNextStartButNotOneRunsSync() {
    if (!testbed::SoundServer::Installed(testbed::ServerKind::Jack)) {
        QSKIP("no JACK server (jackd) to start");
    }
    testbed::SoundServer server(testbed::ServerKind::Jack);
    QVERIFY2(server.Start(), server.Error().c_str());
    // A JACK MIDI output to take clock from is offered by its full name.
    jack_client_t* sender = jack_client_open("sync-dialog-test", JackNoStartServer, nullptr);
    QVERIFY(sender);
    QVERIFY(jack_port_register(sender, "clock-out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0));
    StartOptions options;
    options.sink.midiOut = "none";
    {
        CBrevantaApp app(options);
        QVERIFY(app.InitInstance());
        QVERIFY(app.SyncStatus().isEmpty());
        ChooseSync(app, [](SyncDlg* dialog) {
            QVERIFY(dialog->PortList()->findText("sync-dialog-test:clock-out") >= 0);
            QVERIFY(dialog->OffButton()->isChecked());
            dialog->JackButton()->setChecked(true);
            dialog->MasterBox()->setChecked(true);
        });
        QCOMPARE(app.Settings().Sync(), QString("jack-transport:master"));
        QTRY_COMPARE_WITH_TIMEOUT(app.SyncStatus(),
                                  QString("Following JACK transport as its tempo master"), 5000);
    }
    {
        CBrevantaApp app(options);
        QVERIFY(app.InitInstance());
        QTRY_COMPARE_WITH_TIMEOUT(app.SyncStatus(),
                                  QString("Following JACK transport as its tempo master"), 5000);
        QCOMPARE(app.MainFrame()->SyncInUse(), QString("jack-transport:master"));
    }
    // --sync for one run: followed, and the stored choice stays as it was.
    options.sync = "jack-transport";
    {
        CBrevantaApp app(options);
        QVERIFY(app.InitInstance());
        QTRY_COMPARE_WITH_TIMEOUT(app.SyncStatus(),
                                  QString("Following JACK transport at our tempo"), 5000);
        ChooseSync(app, [](SyncDlg* dialog) {
            QVERIFY(dialog->JackButton()->isChecked());
            QVERIFY(!dialog->MasterBox()->isChecked());
        });
        // OK on it is a choice made: kept.
        QCOMPARE(app.Settings().Sync(), QString("jack-transport"));
    }
    QCOMPARE(AppSettings().Sync(), QString("jack-transport"));
    jack_client_close(sender);
}

// Playing on the pattern's tempo, OK switches to the transport of a timebase master at 120
// BPM (a step of 500 ms); Off then returns the controls and the steps to the pattern's tempo,
// and the music plays on throughout.
void SyncDialogTest::okWhilePlayingFollowsTheTransportAndOffReturnsToThePattern() {
    if (!testbed::SoundServer::Installed(testbed::ServerKind::Jack)) {
        QSKIP("no JACK server (jackd) to start");
    }
    testbed::SoundServer server(testbed::ServerKind::Jack);
    QVERIFY2(server.Start(), server.Error().c_str());
    TransportClient master({"master", "120"});
    QVERIFY(master.Ready());
    StartOptions options;
    options.sink.midiOut = "none";
    CBrevantaApp app(options);
    QVERIFY(app.InitInstance());
    CMainFrame& frame = *app.MainFrame();
    CTransportPanel& panel = frame.TransportPanel();
    const int tempo = app.Document().m_tempo;
    QTest::mouseClick(panel.Button(kCmdPlay), Qt::LeftButton);
    QVERIFY(Playing(app));

    ChooseSync(app, [](SyncDlg* dialog) { dialog->JackButton()->setChecked(true); });
    QTRY_COMPARE_WITH_TIMEOUT(app.SyncStatus(), QString("Following JACK transport"), 5000);
    QCOMPARE(panel.TempoSlider()->value(), CTransportPanel::NearestTempo(500.0));
    QCOMPARE(panel.PeriodBox()->text(), QString("500.00"));
    QVERIFY(Playing(app));
    QCOMPARE(master.Ask("start"), QString("ok"));
    QTest::qWait(300);
    QVERIFY(Playing(app));

    ChooseSync(app, [](SyncDlg* dialog) { dialog->OffButton()->setChecked(true); });
    QVERIFY(app.SyncStatus().isEmpty());
    QVERIFY(frame.SyncInUse().isEmpty());
    QCOMPARE(app.Settings().Sync(), QString());
    QCOMPARE(panel.TempoSlider()->value(), tempo);
    QCOMPARE(panel.PeriodBox()->text(), QString::number(StepPeriodMs(tempo)));
    QCOMPARE(app.Document().m_tempo, tempo);
    // The steps go by the pattern's period again, however the transport moves now.
    QCOMPARE(master.Ask("tempo 200"), QString("ok"));
    Sequencer& steps = frame.Grid().Steps();
    std::vector<Sequencer::Clock::time_point> dues{steps.NextDue()};
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            if (steps.NextDue() != dues.back()) {
                dues.push_back(steps.NextDue());
            }
            return dues.size() >= 3;
        }(),
        3000);
    QCOMPARE(dues[2] - dues[1], std::chrono::milliseconds(StepPeriodMs(tempo)));
    QVERIFY(Playing(app));
}

// As the transport's timebase master, the tempo the user sets is the transport's.
void SyncDialogTest::aTempoSetWhileMasterIsTheTransportsTempo() {
    if (!testbed::SoundServer::Installed(testbed::ServerKind::Jack)) {
        QSKIP("no JACK server (jackd) to start");
    }
    testbed::SoundServer server(testbed::ServerKind::Jack);
    QVERIFY2(server.Start(), server.Error().c_str());
    StartOptions options;
    options.sink.midiOut = "none";
    options.sync = "jack-transport:master";
    CBrevantaApp app(options);
    QVERIFY(app.InitInstance());
    TransportClient watch({"watch"});
    QVERIFY(watch.Ready());
    const auto bpmOf = [](int tempo) { return 60000.0 / StepPeriodMs(tempo); };
    QTRY_VERIFY_WITH_TIMEOUT(
        std::abs(watch.Ask("query").section(' ', 1, 1).toDouble() - bpmOf(70)) < 0.01, 5000);
    CTransportPanel& panel = app.MainFrame()->TransportPanel();
    panel.TempoSlider()->setFocus();
    QTest::keyClick(panel.TempoSlider(), Qt::Key_PageDown);
    const int set = panel.TempoSlider()->value();
    QVERIFY(set < 70);
    QCOMPARE(app.Document().m_tempo, set);
    QTRY_VERIFY_WITH_TIMEOUT(
        std::abs(watch.Ask("query").section(' ', 1, 1).toDouble() - bpmOf(set)) < 0.01, 5000);
    QCOMPARE(panel.TempoSlider()->value(), set);
}

void SyncDialogTest::aSourceThatCannotOpenSaysWhyAndSyncStaysOff() {
    // No JACK server of this name runs.
    qputenv("JACK_DEFAULT_SERVER", "brevanta-sync-dialog-none");
    StartOptions options;
    options.sink.midiOut = "none";
    CBrevantaApp app(options);
    QVERIFY(app.InitInstance());
    QString said;
    WhenModal<QMessageBox>([&said](QMessageBox* box) {
        said = box->text();
        box->accept();
    });
    ChooseSync(app, [](SyncDlg* dialog) { dialog->JackButton()->setChecked(true); });
    qunsetenv("JACK_DEFAULT_SERVER");
    QVERIFY2(said.startsWith("Brevanta cannot follow JACK transport: ") && said.endsWith("."),
             qPrintable(said));
    QVERIFY2(said.size() > QString("Brevanta cannot follow JACK transport: ").size() + 3,
             qPrintable(said));
    QVERIFY(app.SyncStatus().isEmpty());
    QVERIFY(app.MainFrame()->SyncInUse().isEmpty());
    QCOMPARE(app.Settings().Sync(), QString());
}

// While the window follows a Link session with start/stop sync, the tempo the user sets is
// the session's, and Play and Stop start and stop the session, which starts and stops us;
// Pause stays ours.
void SyncDialogTest::followingLinkProposesOurTempoPlayAndStop() {
#ifdef BREVANTA_SYNC_HAVE_LINK
    // Link's messages stay in the test: a network of its own, with no peer in it.
    if (unshare(CLONE_NEWNET) != 0) {
        QSKIP("no network namespace of the test's own (root only)");
    }
    StartOptions options;
    options.sink.midiOut = "none";
    options.sync = "link:start-stop";
    CBrevantaApp app(options);
    QVERIFY(app.InitInstance());
    QCOMPARE(app.SyncStatus(), QString("Link: 0 peers"));
    const auto* link = dynamic_cast<const sync::LinkSync*>(app.Followed());
    QVERIFY(link);
    CTransportPanel& panel = app.MainFrame()->TransportPanel();
    QTest::keyClick(panel.TempoSlider(), Qt::Key_PageDown);
    const int set = app.Document().m_tempo;
    QVERIFY(set < 70);
    QCOMPARE(link->Snapshot().Bpm(), 60000.0 / StepPeriodMs(set));
    // The session's tempo is the one shown, once the window has looked again.
    QTest::qWait(400);
    QCOMPARE(panel.TempoSlider()->value(), set);
    QCOMPARE(panel.PeriodBox()->text(), QString::number(StepPeriodMs(set)) + ".00");

    QTest::mouseClick(panel.Button(kCmdPlay), Qt::LeftButton);
    QVERIFY(link->Snapshot().rolling);
    QTRY_VERIFY(Playing(app));
    QTest::mouseClick(panel.Button(kCmdPause), Qt::LeftButton);
    QVERIFY(!Playing(app));
    QVERIFY(link->Snapshot().rolling);
    QTest::mouseClick(panel.Button(kCmdPlay), Qt::LeftButton);
    QTRY_VERIFY(Playing(app));
    QTest::mouseClick(panel.Button(kCmdStop), Qt::LeftButton);
    QVERIFY(!link->Snapshot().rolling);
    QTest::qWait(50);
    QVERIFY(!Playing(app));
#else
    QSKIP("this build has no Ableton Link");
#endif
}

QTEST_MAIN(SyncDialogTest)
#include "SyncDialogTest.moc"
