#pragma once

#include <QMainWindow>
#include <QString>

#include "AppSettings.h"
#include "BrevantaDoc.h"
#include "MidiSink.h"
#include "Panels.h"

class QAction;
class QToolBar;

namespace brevanta::gui {

class CInstrumentPanel;
class CTransportPanel;
class GridWidget;

// The main window: menus, the tool bar, the instrument panel on the left, the grid, and the
// transport panel along the bottom. Fixed size, title always "Brevanta", no status bar.
class CMainFrame : public QMainWindow {
    Q_OBJECT

  public:
    // Makes the grid view, which opens the MIDI output (a failure shows its message now),
    // then the panels, set from the document.
    CMainFrame(CBrevantaDoc& doc, MidiSink* sink, AppSettings& settings, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Fixed size and place for a primary screen of this size.
    void PlaceOnScreen(const QSize& screen);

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

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateMenus();
    void CreateToolBar();
    void ShowMessage(const QString& text);
    // Open after the save prompt, as File Open and a drop do.
    void OpenWithPrompt(const QString& path);

    CBrevantaDoc& m_doc;
    AppSettings& m_settings;
    PanelState m_panels;
    GridWidget* m_grid;
    CInstrumentPanel* m_instrumentPanel;
    CTransportPanel* m_transportPanel;
    QToolBar* m_toolBar = nullptr;
};

}  // namespace brevanta::gui
