#pragma once

#include "WinApi.h"

#include <functional>
#include <memory>
#include <string>

#include "BrevantaDoc.h"
#include "BrevantaView.h"
#include "MidiSink.h"
#include "Sequencer.h"
#include "StepClock.h"
#include "TimerClock.h"
#include "ViewHost.h"

namespace brevanta::win32 {

class GridAccessibleObject;

// The grid view's window. CBrevantaView holds the behaviour and draws into its raster; this
// window copies the raster to the screen (scaled by the monitor's DPI), turns Windows' input
// into the view's handlers and gives the view the timer, menus, dialogs and boxes it asks for.
//
// Playback steps on the sequencer's thread under the document's lock; every handler here that
// calls into the view takes that lock, and menus, dialogs and message boxes give it up while
// they wait.
class GridWindow : public ViewHost {
  public:
    // The view opens the sink now; a failure shows its message box before this returns.
    GridWindow(CBrevantaDoc& doc, MidiSink* sink);
    ~GridWindow() override;
    GridWindow(const GridWindow&) = delete;
    GridWindow& operator=(const GridWindow&) = delete;

    static void RegisterClass(HINSTANCE instance);
    HWND Create(HWND parent, int x, int y);
    HWND Handle() const { return m_hwnd; }
    CBrevantaView& View() { return *m_view; }

    // The grid's size in pixels at this window's DPI.
    SIZE PixelSize() const;
    int Scale() const { return m_scale; }
    void SetScale(int scale);

    // Called around every edit the grid runs, so that it becomes one undo step.
    void SetEditObserver(std::function<void()> observer) { m_onEdit = std::move(observer); }
    // Called with the beats-per-bar box's new text after << or >>.
    void SetBeatsObserver(std::function<void(const std::string&)> observer) {
        m_onBeats = std::move(observer);
    }
    // Repaints the whole grid from the document, as after a file was opened.
    void Redraw();
    // Draws the grid, without the pointer's hover line or the focus cell, into a device
    // context at this place and size (printing).
    void PaintTo(HDC dc, const RECT& area);
    // An edit of the grid is running: a menu or dialog it opened waits for the user.
    bool Editing() const { return m_editDepth > 0; }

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

  private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void OnPaint();
    void Edit(const std::function<void()>& edit);
    Point ToRaster(LPARAM lParam) const;
    bool KeyDown(WPARAM key);
    ViewLock& Lock() { return m_doc.Lock(); }
    // Tells assistive tools where the focus cell went and that its box may have changed.
    void NotifyFocusCell();

    CBrevantaDoc& m_doc;
    HWND m_hwnd = nullptr;
    int m_scale = 1;
    winmm::TimerClock m_clock;
    std::unique_ptr<Sequencer> m_sequencer;
    std::unique_ptr<CBrevantaView> m_view;
    bool m_redrawPending = true;
    int m_editDepth = 0;
    std::function<void()> m_onEdit;
    std::function<void(const std::string&)> m_onBeats;
    // Made when an assistive tool first asks for it.
    GridAccessibleObject* m_accessible = nullptr;
    LONG m_notifiedCell = 0;
};

}  // namespace brevanta::win32
