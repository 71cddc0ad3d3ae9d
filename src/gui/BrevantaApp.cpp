#include "BrevantaApp.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "FileIo.h"
#include "FluidSynthSink.h"
#include "GridWidget.h"
#include "MainFrame.h"
#include "SyncChoice.h"
#ifdef BREVANTA_SYNC_HAVE_LINK
#include "LinkSync.h"
#endif
#include "TransportPanel.h"

namespace brevanta::gui {

namespace {

// How long the window waits for its output before it shows: an output ready by then (or one
// that fails at once) is in place before the window shows, as it always was.
constexpr std::chrono::milliseconds kOutputBeforeWindow{200};
// How long the end of the program waits for an output still opening.
constexpr std::chrono::seconds kOutputGivesUp{15};
// How often the window looks whether an output still opening is done.
constexpr int kOpeningPollMs = 20;

}  // namespace

struct CBrevantaApp::Opening {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int result = 0;
    std::unique_ptr<MidiSink> sink;
};

CBrevantaApp::CBrevantaApp(StartOptions options) : m_options(std::move(options)) {
    m_openingTimer.setInterval(kOpeningPollMs);
    connect(&m_openingTimer, &QTimer::timeout, this, [this] {
        if (TakeOpened()) {
            m_openingTimer.stop();
        }
    });
}

CBrevantaApp::~CBrevantaApp() {
    m_syncTimer.stop();
    DropOpening();
}

void CBrevantaApp::DropOpening() {
    // The output still opening reports to this object: it ends first. Each output gives up
    // on a device that does not answer within seconds.
    m_openingTimer.stop();
    if (m_opening) {
        std::unique_lock lock(m_opening->mutex);
        m_opening->done.wait_for(lock, kOutputGivesUp, [this] { return m_opening->finished; });
    }
    m_opening.reset();
}

namespace {

// The recorder's file when it is the pattern to keep (the same file by any name, or the same
// name before the pattern exists), else empty.
std::string RecorderOverPattern(const sound::SinkOptions& options) {
    sound::MidiOutChoice output;
    std::string ignored;
    if (options.keep.empty() || !sound::ParseMidiOut(options.midiOut, output, ignored) ||
        output.kind != sound::MidiOutKind::Record) {
        return {};
    }
    return WouldWriteOver(output.argument, options.keep) ? output.argument : std::string();
}

// A source as the Sync dialog names it.
std::string SourceName(const sync::SyncChoice& choice) {
    switch (choice.kind) {
        case sync::SyncChoice::MidiClock:
            return choice.port.empty() ? "MIDI clock" : "MIDI clock from " + choice.port;
        case sync::SyncChoice::JackTransport:
            return "JACK transport";
        case sync::SyncChoice::Link:
            return "Ableton Link";
    }
    return {};
}

}  // namespace

void CBrevantaApp::Tell(const std::string& text, bool warning) {
    if (m_options.sink.report) {
        m_options.sink.report(text);
    }
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, "Brevanta",
                    QString::fromStdString(text), QMessageBox::Ok,
                    m_frame && m_frame->isVisible() ? m_frame.get() : nullptr);
    box.exec();
}

std::unique_ptr<MidiSink> CBrevantaApp::MakeOutput(const SoundChoice& choice,
                                                   bool commandLineWins) {
    sound::SinkOptions options = m_options.sink;
    if (!commandLineWins || options.midiOut.empty()) {
        options.midiOut = choice.midiOut.toStdString();
    }
    // BREVANTA_SOUNDFONT, like --soundfont, is for this run and comes before the setting.
    if (!commandLineWins || (options.soundfont.empty() && !std::getenv("BREVANTA_SOUNDFONT"))) {
        options.soundfont = choice.soundfont.toStdString();
        options.soundfontSource = kSoundSettingsSource;
    }
    options.bufferMs = choice.bufferMs;
    options.midiClock = choice.midiClock;
    if (!commandLineWins || options.audioDriver.empty()) {
        options.audioDriver = choice.audioDriver.toStdString();
    }
    // Said on another thread once the output plays: a notice in the window too.
    options.report = [this, print = options.report](const std::string& line) {
        if (print) {
            print(line);
        }
        if (QThread::currentThread() != thread()) {
            QMetaObject::invokeMethod(
                this, [this, line] { ShowSoundNotice(QString::fromStdString(line)); },
                Qt::QueuedConnection);
        }
    };
    // The recorder never writes over the pattern: the one named for opening at start, later
    // the one open.
    options.keep = m_frame ? m_doc.GetPathName() : m_options.file;
    if (const std::string record = RecorderOverPattern(options); !record.empty()) {
        Tell("The MIDI recorder's file \"" + record +
                 "\" is the pattern: notes are not recorded, and the pattern is left as it is.",
             true);
        return nullptr;
    }
    std::string error;
    std::unique_ptr<MidiSink> sink = sound::MakeSink(options, &error);
    if (!sink) {
        QMessageBox box(QMessageBox::NoIcon, "Sorry", QString::fromStdString(error),
                        QMessageBox::Ok, m_frame && m_frame->isVisible() ? m_frame.get() : nullptr);
        box.exec();
    }
    return sink;
}

void CBrevantaApp::ShowSoundNotice(const QString& line) {
    const QString text = line.left(1).toUpper() + line.mid(1) + ".";
    if (!m_soundNotice) {
        m_soundNotice =
            new QMessageBox(QMessageBox::NoIcon, "Brevanta", text, QMessageBox::Ok, m_frame.get());
        m_soundNotice->setAttribute(Qt::WA_DeleteOnClose);
        m_soundNotice->setWindowModality(Qt::NonModal);
    }
    m_soundNotice->setText(text);
    // A warning while the sound is away; news once it is back.
    const bool lost = m_sink && m_sink->ServerLost();
    m_soundNotice->setIcon(lost ? QMessageBox::Warning : QMessageBox::Information);
    m_soundNotice->show();
}

std::shared_ptr<CBrevantaApp::Opening> CBrevantaApp::StartOpening(std::unique_ptr<MidiSink> sink) {
    auto opening = std::make_shared<Opening>();
    if (!sink) {
        opening->finished = true;
        return opening;
    }
    opening->sink = std::move(sink);
    // Never joined: an output that hangs past its own time limit must not hold up the end
    // of the program either.
    std::thread([opening] {
        const int result = opening->sink->Open();
        const std::lock_guard lock(opening->mutex);
        opening->result = result;
        opening->finished = true;
        opening->done.notify_all();
    }).detach();
    return opening;
}

bool CBrevantaApp::TakeOpened() {
    if (!m_opening) {
        return true;
    }
    {
        const std::lock_guard lock(m_opening->mutex);
        if (!m_opening->finished) {
            return false;
        }
    }
    const std::shared_ptr<Opening> opening = std::exchange(m_opening, nullptr);
    {
        // A failure shows its "Sorry" box, which gives the lock up while it shows.
        const ViewLock::Hold hold(m_doc.Lock());
        m_frame->Grid().View().GetMidiOutput().Adopt(opening->sink.get(), opening->result);
        m_frame->Grid().Steps().OutputChanged();
    }
    m_sink = std::move(opening->sink);
    TellSyncLatency();
    return true;
}

bool CBrevantaApp::InitInstance() {
    m_doc.OnNewDocument();
    m_opening = StartOpening(MakeOutput(StartingSound(), true));
    bool ready = false;
    {
        std::unique_lock lock(m_opening->mutex);
        ready = m_opening->done.wait_for(lock, kOutputBeforeWindow,
                                         [this] { return m_opening->finished; });
    }

    // The frame makes the view; the output joins it when it is open. Its "Sorry" shows before
    // the window when the output fails at once, over the window when it fails later.
    m_frame = std::make_unique<CMainFrame>(m_doc, nullptr, m_settings);
    connect(m_frame.get(), &CMainFrame::soundOutputChosen, this,
            [this](const SoundChoice& choice) { ChangeSoundOutput(choice); });
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        m_frame->PlaceOnScreen(screen->size(), screen->availableGeometry());
    }
    if (ready) {
        TakeOpened();
    } else {
        m_openingTimer.start();
    }

    // After the view: its constructor resets the stop point and the bar length.
    if (!m_options.file.empty() && !m_frame->OpenDocumentFile(m_options.file)) {
        return false;
    }
    // --sync is for this run; else the source chosen last in the Sync dialog.
    UseSync(m_options.sync.empty() ? m_settings.Sync() : QString::fromStdString(m_options.sync));
    connect(m_frame.get(), &CMainFrame::syncChosen, this, [this](const QString& source) {
        m_settings.SetSync(UseSync(source) ? source : QString());
    });
    connect(&m_frame->TransportPanel(), &CTransportPanel::tempoSet, this,
            [this] { ProposeTempo(); });
    connect(m_frame.get(), &CMainFrame::commandRun, this, [this](int command) {
        if (command == kCmdMoreBeats || command == kCmdFewerBeats) {
            ProposeTempo();
        }
    });
    m_frame->SetCommandHook([this](int command) { return ProposeTransport(command); });
    connect(&m_syncTimer, &QTimer::timeout, this, [this] { ShowSyncStatus(); });
    m_frame->show();
    m_frame->setWindowTitle("Brevanta");
    return true;
}

bool CBrevantaApp::UseSync(const QString& source) {
    // The same again goes on as it is: a Link session is not left and joined anew.
    if (m_syncSource && source == m_frame->SyncInUse()) {
        return true;
    }
    StopSync();
    if (source.isEmpty()) {
        return true;
    }
    std::string why;
    const std::string text = source.toStdString();
    m_syncChoice = sync::ParseSyncChoice(text, &why);
    if (m_syncChoice) {
        m_syncSource =
            sync::OpenSyncSource(*m_syncChoice, std::max(1, StepPeriodMs(m_doc.m_tempo)) * 1e6,
                                 m_doc.m_beatsPerBar, &why);
    }
    if (!m_syncSource) {
        const std::string name = m_syncChoice ? SourceName(*m_syncChoice) : text;
        m_syncChoice.reset();
        Tell("Brevanta cannot follow " + name + ": " + why + ".", true);
        return false;
    }
    // Through the server's own times: the output may change under it, and its latency is
    // told again when it does.
    m_syncTime = std::make_unique<sync::SourceTime>(*m_syncSource);
    TellSyncLatency();
    m_frame->Grid().Steps().Follow(m_syncTime.get());
    m_frame->SetSyncInUse(source);
    auto* status = new QLabel;
    status->setAccessibleName("Sync status");
    m_syncStatus = status;
    m_frame->SetStatusLine(status);
    ShowSyncStatus();
    m_syncTimer.start(250);
    return true;
}

void CBrevantaApp::StopSync() {
    if (!m_syncSource) {
        return;
    }
    m_syncTimer.stop();
    // Let go before the source goes; the steps played on at its period, now at ours.
    m_frame->Grid().Steps().Follow(nullptr);
    m_frame->Grid().Steps().SetPeriod(StepPeriodMs(m_doc.m_tempo));
    m_syncTime.reset();
    m_syncSource.reset();
    m_syncChoice.reset();
    m_frame->SetSyncInUse(QString());
    // The line goes with the status bar, later.
    m_syncStatus = nullptr;
    m_frame->SetStatusLine(nullptr);
    m_frame->TransportPanel().ShowFollowedPeriod(0.0);
}

void CBrevantaApp::ShowSyncStatus() {
    if (!m_syncSource) {
        return;
    }
    const QString text = QString::fromStdString(m_syncSource->StatusText());
    if (m_syncStatus && m_syncStatus->text() != text) {
        m_syncStatus->setText(text);
    }
    // The tempo followed, while it is (a lost source's last one too: the steps run on at it).
    const sync::SyncSnapshot snapshot = m_syncSource->Snapshot();
    m_frame->TransportPanel().ShowFollowedPeriod(
        snapshot.present || snapshot.lost ? snapshot.PeriodNs() : 0.0);
}

void CBrevantaApp::ProposeTempo() {
    if (!m_syncSource) {
        return;
    }
    const double periodNs = std::max(1, StepPeriodMs(m_doc.m_tempo)) * 1e6;
    m_syncSource->SetOwnTempo(periodNs, m_doc.m_beatsPerBar);
    // A session or a transport we are the master of takes it (the transport at its next
    // cycle): the controls show it now, not the tempo before, until the source says.
    const bool taken =
        m_syncChoice &&
        (m_syncChoice->kind == sync::SyncChoice::Link ||
         (m_syncChoice->kind == sync::SyncChoice::JackTransport && m_syncChoice->master));
    if (taken) {
        m_frame->TransportPanel().ShowFollowedPeriod(periodNs);
    }
}

bool CBrevantaApp::ProposeTransport(int command) {
#ifdef BREVANTA_SYNC_HAVE_LINK
    auto* link = dynamic_cast<sync::LinkSync*>(m_syncSource.get());
    if (!link || !m_syncChoice || !m_syncChoice->startStop) {
        return false;
    }
    if (command == kCmdPlay) {
        // A session that plays already is joined on its next beat, as Play does; else it
        // starts, and so do we, on its next bar line.
        if (link->Snapshot().rolling) {
            return false;
        }
        link->ProposePlaying(true);
        return true;
    }
    // Pause stays ours: the session plays on, and Play resumes in time with it.
    if (command == kCmdStop) {
        link->ProposePlaying(false);
    }
#else
    static_cast<void>(command);
#endif
    return false;
}

SoundChoice CBrevantaApp::StartingSound() {
    SoundChoice choice = m_settings.Sound();
    const std::string midiOut =
        m_options.sink.midiOut.empty() ? choice.midiOut.toStdString() : m_options.sink.midiOut;
    const bool settingsSoundfont = !choice.soundfont.isEmpty() &&
                                   m_options.sink.soundfont.empty() &&
                                   !std::getenv("BREVANTA_SOUNDFONT");
    if (midiOut != "internal" || !settingsSoundfont) {
        return choice;
    }
    // A soundfont that went bad would fail every start: the system's default takes its place.
    // Only its header is read, which keeps start-up short; the dialog checked the rest.
    const std::string reason = sound::CheckSoundfont(choice.soundfont.toStdString(), {}, true);
    if (!reason.empty()) {
        choice.soundfont.clear();
        m_settings.SetSound(choice);
        Tell("The soundfont in the Sound Output settings cannot be used: " + reason +
                 ". The built-in synth uses the system's default soundfont instead.",
             false);
    }
    return choice;
}

void CBrevantaApp::ChangeSoundOutput(const SoundChoice& choice) {
    // The one still opening from the start is not wanted any more.
    DropOpening();
    std::unique_ptr<MidiSink> sink = MakeOutput(choice, false);
    {
        // The steps send through the output; its "Sorry" box gives the lock up while it shows.
        const ViewLock::Hold hold(m_doc.Lock());
        m_frame->Grid().View().GetMidiOutput().Reopen(sink.get());
        m_frame->Grid().Steps().OutputChanged();
    }
    m_sink = std::move(sink);
    TellSyncLatency();
}

void CBrevantaApp::TellSyncLatency() {
    // Link's beats are where they are heard: ours come that much earlier.
    if (m_syncTime) {
        const ViewLock::Hold hold(m_doc.Lock());
        m_syncTime->SetHeardLatency(m_frame->Grid().View().GetMidiOutput().Latency());
    }
}

}  // namespace brevanta::gui
