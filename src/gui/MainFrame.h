#pragma once

#include <QMainWindow>
#include <QString>

#include "AppSettings.h"
#include "BrevantaDoc.h"
#include "MidiSink.h"
#include "Panels.h"

class QAction;
class QMenu;
class QToolBar;

namespace brevanta::gui {

class CInstrumentPanel;
class CTransportPanel;
class EditHistory;
class GridScrollArea;
class GridWidget;

// The main window: menus, the tool bar, the instrument panel on the left, the grid, and the
// transport panel along the bottom. Fixed size, title always "Brevanta", no status bar.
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
    void OpenFromShell(const QString& path);
    void BringToFront();

    // Refreshes both panels from the document and repaints the grid, after an open.
    void UpdateBarsFromDocument();

    // Opens a pattern into the document and refreshes; a failure shows its message, keeps
    // the pattern as it was and returns false. Asks nothing first.
    bool OpenDocumentFile(const QString& path);
    // Asks whether to save a modified pattern: true to go on (saved or not wanted), false
    // when the user cancelled or the save failed.
    bool SaveModified();
    // Saves to path, or asks for one when it is empty; false when nothing was saved.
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

    // None: the bars cannot be hidden.
    QMenu* createPopupMenu() override;

  signals:
    // The user chose another sound output in the Sound Output dialog (already stored).
    void soundOutputChosen(const SoundChoice& choice);

  public slots:
    void OnFileNew();
    void OnFileOpen();
    void OnFileSave();
    void OnFileSaveAs();
    void OnAppAbout();
    void OnSoundOutput();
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
    void OpenWithPrompt(const QString& path);

    CBrevantaDoc& m_doc;
    AppSettings& m_settings;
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
    QSize m_screenSize;
    QRect m_availableArea;
    QSize m_placedFrame;
};

}  // namespace brevanta::gui
