#pragma once

#include <QLabel>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

#include "AppSettings.h"
#include "BrevantaDoc.h"
#include "MidiSink.h"
#include "SinkFactory.h"
#include "SyncAdapter.h"
#include "SyncChoice.h"
#include "SyncSource.h"

namespace brevanta::gui {

class CMainFrame;

// What the command line asked for.
struct StartOptions {
    sound::SinkOptions sink;  // --midi-out (or BREVANTA_MIDI_OUT), --soundfont, --audio-driver
    std::string file;         // a pattern to open (its name's bytes), or empty
    std::string sync;         // --sync: the source playback follows for this run, or empty
};

// The application: settings, the document, the MIDI output, the main window, and the
// command line's file, in that order.
class CBrevantaApp : public QObject {
    Q_OBJECT

  public:
    explicit CBrevantaApp(StartOptions options);
    ~CBrevantaApp() override;

    // Starts the program and shows the main window; false when it must end at once (the
    // file named on the command line could not be opened).
    bool InitInstance();

    CMainFrame* MainFrame() const { return m_frame.get(); }
    CBrevantaDoc& Document() { return m_doc; }
    AppSettings& Settings() { return m_settings; }
    MidiSink* Sink() const { return m_sink.get(); }

    // Reopens the MIDI output as the Sound Output dialog chose it.
    void ChangeSoundOutput(const SoundChoice& choice);
    // The output chosen at start is still opening beside the shown window.
    bool OutputOpening() const { return m_opening != nullptr; }
    // What the window follows, as its status line says it; empty without a sync source.
    QString SyncStatus() const { return m_syncStatus ? m_syncStatus->text() : QString(); }
    // The source followed now, or null.
    const sync::SyncSource* Followed() const { return m_syncSource.get(); }
    // Follows this source from now on (as --sync names it; empty: none), also while playing:
    // the one followed before is let go, and none returns the steps to the pattern's tempo. A
    // source that cannot be had says why in a message box and leaves sync off: false.
    bool UseSync(const QString& source);

  private:
    // The stored sound choice for this start; a soundfont in it that the built-in synth
    // would use but cannot load is replaced by the system's default, once and with a notice.
    SoundChoice StartingSound();
    // One message: in a box, and on the command line's report (stderr).
    void Tell(const std::string& text, bool warning);
    // The sink for this choice; the command line's values win where it gave them. Null
    // (after a message) when the choice names no sink.
    std::unique_ptr<MidiSink> MakeOutput(const SoundChoice& choice, bool commandLineWins);
    // Tells the followed source how late the output plays, after it opened or changed.
    void TellSyncLatency();
    // What the output says while it plays (its sound server went away, came back): one
    // notice that does not stop the window, its text replaced by the next.
    void ShowSoundNotice(const QString& line);

    // An output being opened on a thread of its own, so that a slow one (a soundfont to load,
    // a sound server that does not answer in time) does not keep the window from showing.
    struct Opening;
    std::shared_ptr<Opening> StartOpening(std::unique_ptr<MidiSink> sink);
    // Hands an opened output to the view once it is done: false while it is not.
    bool TakeOpened();
    // Forgets the output still opening, once it no longer reports to this object.
    void DropOpening();

    // The source followed goes; the steps go on at the pattern's tempo.
    void StopSync();
    // The status line and the tempo followed, kept up to date while a source is followed.
    void ShowSyncStatus();
    // The user's tempo and bar length, for a source that takes ours (a Link session, a
    // timebase master).
    void ProposeTempo();
    // Play and Stop for a Link session with start/stop sync: true when the session, not the
    // view, is to start playback.
    bool ProposeTransport(int command);

    StartOptions m_options;
    AppSettings m_settings;
    CBrevantaDoc m_doc;
    // The sequencer follows these until the frame (and its sequencer) goes: before it.
    std::optional<sync::SyncChoice> m_syncChoice;
    std::unique_ptr<sync::SyncSource> m_syncSource;
    std::unique_ptr<sync::SourceTime> m_syncTime;
    QTimer m_syncTimer;
    QPointer<QLabel> m_syncStatus;
    // The frame's view uses the sink: the frame goes first.
    std::unique_ptr<MidiSink> m_sink;
    std::unique_ptr<CMainFrame> m_frame;
    QPointer<QMessageBox> m_soundNotice;
    std::shared_ptr<Opening> m_opening;
    QTimer m_openingTimer;
};

}  // namespace brevanta::gui
