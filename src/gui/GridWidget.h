#pragma once

#include <QImage>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BrevantaDoc.h"
#include "BrevantaView.h"
#include "GridAccessible.h"
#include "MidiSink.h"
#include "Sequencer.h"
#include "StepClock.h"
#include "ViewHost.h"

class QPagedPaintDevice;
class QPainter;

namespace brevanta::gui {

class EditHistory;

// The grid view's window. CBrevantaView holds the behaviour and draws into its raster;
// this widget shows the raster, turns Qt's input into the view's handlers and gives the
// view the timer, menus, dialogs and message boxes it asks for.
//
// Playback steps on a sequencer thread of its own, under the document's lock. Every handler
// here that calls into the view holds that lock; the menus, dialogs and message boxes the
// view asks for give it up while their event loops run. What a step draws is shown by a
// repaint queued to this widget's thread.
class GridWidget : public QWidget, public ViewHost {
    Q_OBJECT

  public:
    // The view opens the sink now; a failure shows its message box before this returns.
    GridWidget(CBrevantaDoc& doc, MidiSink* sink, QWidget* parent = nullptr);
    ~GridWidget() override;

    CBrevantaView& View() { return *m_view; }
    Sequencer& Steps() { return *m_sequencer; }
    // Edits from the grid become undo steps here.
    void SetEditHistory(EditHistory* history) { m_history = history; }
    // Puts the focus cell on a box and toggles it, as Space does (a screen reader's action).
    void ToggleCell(int column, int row);

    // The grid: 28 pixels per used column plus the closing line, by 505.
    QSize sizeHint() const override;

    // Draws the grid with its overlays, as large as fits the area and in proportion,
    // from the area's top-left corner.
    void PaintGrid(QPainter& painter, const QRect& area);
    // Prints the grid on one page of the device; false when the device cannot be painted.
    bool PrintTo(QPagedPaintDevice& device);

    // ViewHost.
    void StartStepTimer(int periodMs) override;
    void StopStepTimer() override;
    int TrackPopupMenu(const std::vector<MenuItem>& items, Point screen,
                       MenuCorner corner) override;
    void RunRepeatDialog(CRepeatDlg& dialog) override;
    void InvalidateView() override;
    void ShowPixels(const Rect& changed) override;
    Point ClientToScreen(Point client) override;
    Point ScreenToClient(Point screen) override;
    void ShowMessage(const std::string& text, const std::string& caption) override;
    void SetBeatsPerBarText(const std::string& text) override;

  public slots:
    // The print dialog, then the page.
    void Print();
    // Repaints the whole grid from the document, as after a file was opened.
    void Redraw();
    // Tells assistive technology what changed: the focus cell, boxes checked or cleared,
    // markers, the instruments in the cells' names, the number of columns.
    void NotifyAccessibility();

  signals:
    // The beats-per-bar box's new text after << or >>.
    void beatsPerBarTextChanged(const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    // The raster's pixels as an image, sharing its memory.
    const QImage& RasterImage();
    void RedrawIfPending();
    ViewLock& Lock() { return m_lock; }
    // On the sequencer thread after a step, its lock held: queues the repaint of what it drew.
    void QueueDamage(Sequencer::Clock::time_point due);
    // On this widget's thread: repaints what the steps drew.
    void ShowDamage();
    // Runs a key or click that may edit the pattern, as one undo step.
    void Edit(const std::function<void()>& edit);

    ViewLock& m_lock;  // the document's; the view's constructor may already show a message
    RealClock m_clock;
    std::unique_ptr<Sequencer> m_sequencer;
    std::unique_ptr<CBrevantaView> m_view;
    // What the sequencer thread drew and this thread has yet to repaint; under the lock.
    QRegion m_damage;
    bool m_damageQueued = false;
    QImage m_image;
    bool m_redrawPending = true;
    EditHistory* m_history = nullptr;
    GridAnnouncer m_announcer;
    bool m_notifyPending = false;
};

}  // namespace brevanta::gui
