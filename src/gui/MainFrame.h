#pragma once

#include <QMainWindow>
#include <QString>
#include <deque>
#include <functional>
#include <string>

#include "AppSettings.h"
#include "BrevantaDoc.h"
#include "MidiSink.h"
#include "Panels.h"

class QAction;
class QMenu;
class QTimer;
class QToolBar;

namespace brevanta::gui {

class CInstrumentPanel;
class CTransportPanel;
class EditHistory;
class GridScrollArea;
class GridWidget;
class RecoveryCopy;

// The main window: menus, the tool bar, the instrument panel on the left, the grid, and the
// transport panel along the bottom. Fixed size, title always "Brevanta", a status bar only
// while playback follows another program.
// Every child leaves drops to the window, which opens a dropped pattern file.
class CMainFrame : public QMainWindow {
    Q_OBJECT

  public:
    // Makes the grid view, which opens the MIDI output (a failure shows its message now),
    // then the panels, set from the document.
    CMainFrame(CBrevantaDoc& doc, MidiSink* sink, AppSettings& settings, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Fixed size and place, frame included, for a primary screen of this size: the formula's,
    // grown to what the bars and the whole grid need, and kept inside the available area
    // (where that is too small, the grid scrolls).
    void PlaceOnScreen(const QSize& screen, const QRect& available);
    // The same with the whole screen available.
    void PlaceOnScreen(const QSize& screen);

    // A pattern handed over by a second start of the program: the window comes to the front
    // and opens it as Open does, after the save prompt. An empty path only brings it forward.
    // While a menu, dialog or message box is open it waits its turn; false (with the reason)
    // when too many wait already.
    bool OpenFromShell(const std::string& path, QString* refusal = nullptr);
    bool OpenFromShell(const QString& path);
    void BringToFront();

    // A menu, dialog or message box is open, or an edit waits on one: a hand-over, a drop or
    // a close that arrives now waits until they are done.
    bool Busy() const;
    // The end of the session (a signal): closes at once, with nobody to answer a prompt. A
    // pattern with unsaved changes is kept as a recovery copy, never written over its file.
    void CloseUnattended();
    // At start: offers back the changes a window that ended without saving left.
    void OfferRecovery();
    RecoveryCopy& Recovery() { return *m_recovery; }

    // Refreshes both panels from the document and repaints the grid, after an open.
    void UpdateBarsFromDocument();

    // Opens a pattern into the document and refreshes; a failure shows its message, keeps
    // the pattern as it was and returns false. Asks nothing first. The path's bytes are the
    // file's name as they stand, whatever their encoding.
    bool OpenDocumentFile(const std::string& path);
    bool OpenDocumentFile(const QString& path);
    // Asks whether to save a modified pattern: true to go on (saved or not wanted), false
    // when the user cancelled or the save failed.
    bool SaveModified();
    // Saves to path, or asks for one when it is empty; false when nothing was saved.
    bool DoSave(const std::string& path);
    bool DoSave(const QString& path);

    GridWidget& Grid() { return *m_grid; }
    CInstrumentPanel& InstrumentPanel() { return *m_instrumentPanel; }
    CTransportPanel& TransportPanel() { return *m_transportPanel; }
    PanelState& Panels() { return m_panels; }
    QToolBar* ToolBar() const { return m_toolBar; }
    EditHistory& History() { return *m_history; }
    // The File menu's recent-file items, newest first.
    QList<QAction*> RecentFileActions() const { return m_recentActions; }
    GridScrollArea& GridScroll() { return *m_gridScroll; }

    // The sync source in use now, as --sync names it (empty: none): what the Sync dialog
    // shows.
    void SetSyncInUse(const QString& source) { m_syncInUse = source; }
    const QString& SyncInUse() const { return m_syncInUse; }
    // A line along the bottom (the window's status bar, which it then owns), or none (null);
    // the window grows or shrinks by its height.
    void SetStatusLine(QWidget* line);
    // Asked before the view runs a command of the transport panel (Play, Stop, ...), the
    // document's lock not held: true when it took the command, which the view then does not
    // run.
    void SetCommandHook(std::function<bool(int command)> hook) { m_commandHook = std::move(hook); }

    // None: the bars cannot be hidden.
    QMenu* createPopupMenu() override;

  signals:
    // The user chose another sound output in the Sound Output dialog (already stored).
    void soundOutputChosen(const SoundChoice& choice);
    // The user chose a sync source in the Sync dialog (empty: none); not stored yet.
    void syncChosen(const QString& source);
    // The view ran a command of the transport panel.
    void commandRun(int command);

  public slots:
    void OnFileNew();
    void OnFileOpen();
    void OnFileSave();
    void OnFileSaveAs();
    void OnAppAbout();
    void OnSoundOutput();
    void OnSync();
    // Opens a file of the recent-file list after the save prompt; one that is gone leaves it.
    void OnOpenRecentFile(const QString& path);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateMenus();
    void CreateToolBar();
    void CreateEditMenu();
    // Every edit of the panels becomes an undo step; the panels never mark the pattern.
    void RecordPanelEdits();
    void UpdateRecentFileMenu();
    // After undo or redo: the panels and the grid show the pattern put back.
    void ShowReplacedPattern();
    void ShowMessage(const QString& text);
    void ApplyPlacement();
    // Open after the save prompt, as File Open and a drop do.
    void OpenWithPrompt(const std::string& path);

    // What arrived from outside while the window was busy, in order.
    struct Request {
        enum class Kind { Open, Close } kind;
        std::string path;
    };
    void Queue(Request request);
    void RunRequests();
    int WaitingOpens() const;

    CBrevantaDoc& m_doc;
    AppSettings& m_settings;
    QString m_syncInUse;
    std::function<bool(int)> m_commandHook;
    PanelState m_panels;
    GridWidget* m_grid;
    CInstrumentPanel* m_instrumentPanel;
    CTransportPanel* m_transportPanel;
    QToolBar* m_toolBar = nullptr;
    EditHistory* m_history;
    QMenu* m_fileMenu = nullptr;
    QAction* m_recentEnd = nullptr;  // the separator after the recent files
    QList<QAction*> m_recentActions;
    GridScrollArea* m_gridScroll;
    RecoveryCopy* m_recovery;
    std::deque<Request> m_requests;
    QTimer* m_requestTimer;
    bool m_closingUnattended = false;
    QSize m_screenSize;
    QRect m_availableArea;
    QSize m_placedFrame;
};

}  // namespace brevanta::gui
