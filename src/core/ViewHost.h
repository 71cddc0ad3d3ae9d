#pragma once

#include <string>
#include <vector>

namespace brevanta {

class CRepeatDlg;

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

// left, top, right, bottom; right column and bottom row lie outside.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const Rect&) const = default;
};

struct MenuItem {
    int command = 0;
    std::string text;
};

enum class MenuCorner { TopLeft, TopRight };

// What the grid view needs of the window system. The GUI implements it with Qt,
// tests with a scripted fake, headless commands with a quiet one.
class ViewHost {
  public:
    virtual ~ViewHost() = default;

    virtual void StartStepTimer(int periodMs) = 0;
    virtual void StopStepTimer() = 0;
    // Shows a pop-up menu at a screen point and returns the chosen command, 0 for none.
    virtual int TrackPopupMenu(const std::vector<MenuItem>& items, Point screen,
                               MenuCorner corner) = 0;
    // Runs the repeat dialog modally; the dialog's handlers do the work.
    virtual void RunRepeatDialog(CRepeatDlg& dialog) = 0;
    // The whole view needs a repaint with the background erased (done later, not now).
    virtual void InvalidateView() = 0;
    // The raster changed inside this rectangle; show it.
    virtual void ShowPixels(const Rect& changed) = 0;
    virtual Point ClientToScreen(Point client) = 0;
    virtual Point ScreenToClient(Point screen) = 0;
    virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
    virtual void SetBeatsPerBarText(const std::string& text) = 0;
};

// Does nothing; for headless use where no window exists.
class NullViewHost : public ViewHost {
  public:
    void StartStepTimer(int) override {}
    void StopStepTimer() override {}
    int TrackPopupMenu(const std::vector<MenuItem>&, Point, MenuCorner) override { return 0; }
    void RunRepeatDialog(CRepeatDlg&) override {}
    void InvalidateView() override {}
    void ShowPixels(const Rect&) override {}
    Point ClientToScreen(Point p) override { return p; }
    Point ScreenToClient(Point p) override { return p; }
    void ShowMessage(const std::string&, const std::string&) override {}
    void SetBeatsPerBarText(const std::string&) override {}
};

}  // namespace brevanta
