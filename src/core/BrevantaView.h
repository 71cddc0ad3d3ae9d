#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BrevantaDoc.h"
#include "MidiOutput.h"
#include "Raster.h"
#include "ViewHost.h"

namespace brevanta {

class CRepeatDlg;

// Command numbers of the transport panel and the context menus.
enum ViewCommand : int {
    kCmdMoreBeats = 1030,
    kCmdFewerBeats = 1031,
    kCmdPlay = 1003,
    kCmdStop = 1004,
    kCmdPause = 1005,
    kCmdClearAll = 1006,
    kCmdRepeatTillHere = 32771,
    kCmdEndItHere = 32772,
    kCmdRemoveStopPoint = 32773,
    kCmdRemoveEndPoint = 32774,
    kCmdRepeat = 32775,
    kCmdRemoveRepeat = 32776,
};

constexpr int kCell = 28;
constexpr int kGridHeight = 504;
constexpr int kNone = -5;
// The raster always holds the widest grid (28 columns) with its three-pixel closing line.
constexpr int kGridRasterWidth = kColumns * kCell + 2;
constexpr int kGridRasterHeight = kGridHeight + 1;

// What one playback step did to the passes through the pattern. A pass ends when playback
// wraps from the end of the lower strip, or from the repeat point, back to the beginning, or
// when it stops at the end point. A repeat section's jump back stays inside the pass,
// wherever it lands. Everything that counts passes goes by this.
struct StepOutcome {
    // The step wrapped back to the beginning: the pass before it is over and the column it
    // played is the first of the next pass.
    bool newPass = false;
    // The step played the end point's column and stopped playback: the pass is over.
    bool ended = false;
};

// The keys the grid takes: moving the focus cell, toggling its box, its context menus.
enum class GridKey { Left, Right, Up, Down, Home, End, Toggle, Menu };

// Step period in whole milliseconds for a tempo: 6000 / 3^(tempo / 20), cut toward zero.
int StepPeriodMs(int tempo);

// The grid view's behaviour: playback, drawing, editing, markers and repeats.
// Everything that needs a window goes through the host.
class CBrevantaView {
  public:
    CBrevantaView(CBrevantaDoc& doc, ViewHost& host, MidiSink* sink);
    ~CBrevantaView();
    CBrevantaView(const CBrevantaView&) = delete;
    CBrevantaView& operator=(const CBrevantaView&) = delete;

    CBrevantaDoc& GetDocument() { return m_doc; }
    Raster& GetRaster() { return m_raster; }
    CMidiOutput& GetMidiOutput() { return m_midiOutput; }
    ViewHost& GetHost() { return m_host; }

    // Routes a command number; false when the view does not handle it.
    bool OnCommand(int command);

    // Transport (playback).
    void OnPlay();
    void OnStop();
    void OnPause();
    StepOutcome OnTimer();
    // Moves playback on by this many steps without a sound, as if they had played (to follow
    // another program to a step it names); stops early where playback ends.
    void SkipSteps(long long count);
    bool IsPlaying() const { return m_playing; }
    bool IsPaused() const { return m_paused; }

    // The play column as it is shown. By default a step draws its column at once. A window
    // whose sound is heard a while after its step runs shows each step's column when it is
    // heard instead: with SetShowPlayLater(true) the steps only say which columns they light
    // (LitPlayColumns, for the PlayRun they belong to), and ShowPlayColumns draws them when
    // their step is heard. Stop shows at once and ends the run, so what is still to be
    // shown of it is not.
    struct PlayColumn {
        int column;
        int strip;
        bool operator==(const PlayColumn&) const = default;
    };
    void SetShowPlayLater(bool later);
    const std::vector<PlayColumn>& LitPlayColumns() const { return m_litPlay; }
    long long PlayRun() const { return m_playRun; }
    void ShowPlayColumns(long long run, const std::vector<PlayColumn>& columns);

    void OnMoreBeats();   // >>
    void OnFewerBeats();  // <<

    // Mouse and editing.
    void OnLButtonUp(Point client);
    void OnMouseMove(Point client);
    void OnContextMenu(Point screen);
    void OnClearAll();
    void OnRepeatTillHere();
    void OnEndItHere();
    void OnRemoveStopPoint();
    void OnRemoveEndPoint();
    void OnRepeat();
    void OnRemoveRepeat();
    // The name of the last editing command or click, for the undo step it makes.
    const std::string& LastEditName() const { return m_editName; }

    // Keyboard. The focus cell lies in a used column of rows 1 to 18, the gap band
    // included, since the stop points are placed there. A key toggles a box or opens the
    // menus exactly as a click or right-click at the cell's centre would.
    bool OnKeyDown(GridKey key);
    // Puts the focus cell on the cell under a client point inside the used grid.
    void FocusAt(Point client);
    // Draws the focus cell while the grid has the keyboard focus.
    void SetFocusVisible(bool visible);
    bool FocusVisible() const { return m_focusVisible; }
    int FocusColumn() const { return m_focusColumn; }
    int FocusRow() const { return m_focusRow; }
    static Point CellCentre(int column, int row);
    // The bar line the keyboard's context menu treats as hovered for a cell: the one at its
    // left edge, or at its right edge in the last used column; kNone when there is none.
    int KeyboardBarLine(int column, int row) const;
    // After the document's pattern was replaced (undo, redo): drop what referred to the
    // old one, show the bar length and repaint.
    void OnPatternReplaced();

    // What a screen reader says of the box in a lane row (1-8, 11-18) and column: its
    // strip, the slot's instrument and the beat; and the markers on it.
    std::string CellName(int column, int row) const;
    std::string CellDescription(int column, int row) const;
    // The same for a position in the gap band (rows 9 and 10).
    std::string GapCellName(int column, int row) const;

    // Drawing into the raster. OnDraw repaints all of it and reports no changed pixels:
    // its caller shows the whole raster afterwards. Every other painter reports what it
    // changed through ViewHost::ShowPixels.
    void OnDraw();
    void DrawGrid();
    void ToggleBox(int column, int row);
    void TogglePlayColumn(int column, int strip);
    void ToggleHoverLine(int line);
    void ToggleHighlightLine(int line);
    void ToggleFocusCell();
    void TogglePointMarker(int kind);
    int HitTestBarLine(int x, int y) const;
    // Makes the raster cover a client area of this size (never less than the widest grid)
    // and repaints it.
    void SetClientSize(int width, int height);
    // Writes a bar line's mark; lines that only a file brings may lie outside the table.
    void SetMark(int line, int value);

    // Members named as in the rest of the program; public for the dialog and tests.
    int m_newRepeatFirst = kNone;
    int m_newRepeatSecond = kNone;
    int m_firstPickLine = kNone;
    int m_hoveredLine = kNone;
    std::unique_ptr<CRepeatDlg> m_repeatDlg;

    bool m_playing = false;
    bool m_paused = false;
    bool m_timerRunning = false;
    int m_playColumn = 0;
    int m_playStrip = kUpperStrip;
    int m_pendingColumn = -5434;
    int m_pendingStrip = -5454;
    int m_litColumn = -5343;
    int m_litStrip = -5545;

    Point m_menuPoint;

  private:
    void StartTimer();
    int TimerPeriodMs() const;
    void KillTimer();
    bool StopPointOnPlayStrip() const;
    void ChangeBeatsPerBar(int delta);

    // Drawing helpers.
    void DrawPlayColumn(int column, int strip);
    void ToggleBarLine(int line, std::uint32_t colour);
    void ShowChanged(const Rect& changed);
    bool IsBarLine(int line) const;

    // Context-menu helpers. PopUp returns the command chosen from items, 0 for none.
    int PopUp(const std::vector<MenuItem>& items, Point screen, MenuCorner corner);
    void ContextMenuAt(Point client, Point screen, int line);
    void GapBandMenu(Point client, Point screen);
    void RepeatMenu(Point client, Point screen, int line);
    void MoveFocus(int column, int row);
    void ClampFocus();
    void PlaceStopPoint(bool& role, int markerKind);
    void RemoveStopPoint(bool& role, int markerKind);

    CBrevantaDoc& m_doc;
    ViewHost& m_host;
    CMidiOutput m_midiOutput;
    Raster m_raster;
    bool m_repainting = false;  // inside OnDraw: the painters report nothing
    std::string m_editName;
    int m_focusColumn = 1;
    int m_focusRow = 1;
    bool m_focusVisible = false;
    bool m_showPlayLater = false;
    long long m_playRun = 0;
    std::vector<PlayColumn> m_litPlay;    // what the steps have lit, when shown later
    std::vector<PlayColumn> m_shownPlay;  // what the raster shows of it
};

}  // namespace brevanta
