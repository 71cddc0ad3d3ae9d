#include <algorithm>

#include "BrevantaView.h"
#include "RepeatDlg.h"

namespace brevanta {

namespace {

constexpr int kGapBandTop = 224;
constexpr int kGapBandBottom = 280;
constexpr int kUpperGapRow = 9;
constexpr int kLowerGapRow = 10;
// "Remove Repeat" never opens left of this screen x.
constexpr int kRemoveRepeatMinScreenX = 434;

bool IsGapRow(int row) {
    return row == kUpperGapRow || row == kLowerGapRow;
}

}  // namespace

void CBrevantaView::OnLButtonUp(Point client) {
    m_firstPickLine = kNone;
    if (m_playing || m_paused) {
        return;
    }
    // A release outside the view (the pointer dragged off it) is no click on the grid.
    if (client.x < 0 || client.y < 0) {
        return;
    }
    if (HitTestBarLine(client.x, client.y) >= 0) {
        return;
    }
    const int column = client.x / kCell + 1;
    const int row = client.y / kCell + 1;
    if (column > m_doc.UsedColumns()) {
        return;
    }
    m_doc.SetModifiedFlag();
    m_doc.m_barLengthUnlocked = 0;
    if (IsGapRow(row) || row > kStoredRows) {
        return;
    }
    ToggleBox(column, row);
    int& box = m_doc.Box(row, column);
    m_editName = box == 0 ? "Select Box" : "Clear Box";
    if (box == 0) {
        const int lane = row < kLowerStrip ? row - kUpperStrip : row - kLowerStrip;
        m_midiOutput.SoundLane(m_doc, lane);
        box = 1;
    } else {
        // 1, or any other value a file brought: the box was drawn as selected and the
        // click has just erased it, so it is clear now.
        box = 0;
    }
}

void CBrevantaView::OnMouseMove(Point client) {
    const int line = HitTestBarLine(client.x, client.y);
    ToggleHoverLine(line);
    if (m_hoveredLine >= 0) {
        ToggleHoverLine(m_hoveredLine);
    }
    m_hoveredLine = line;
}

void CBrevantaView::OnClearAll() {
    if (m_playing || m_paused) {
        return;
    }
    m_doc.SetModifiedFlag();
    m_doc.m_barLengthUnlocked = 1;
    m_doc.m_repeatPointSet = false;
    m_doc.m_endPointSet = false;
    m_doc.m_stopPointColumn = -34534;
    m_doc.m_stopPointRow = -465756;
    for (int row = 1; row <= kStoredRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            m_doc.Box(row, column) = 0;
        }
    }
    m_doc.m_highlighted.fill(0);
    m_doc.ClearRepeats();
    m_host.InvalidateView();
}

int CBrevantaView::PopUp(const std::vector<MenuItem>& items, Point screen, MenuCorner corner) {
    const int command = m_host.TrackPopupMenu(items, screen, corner);
    const bool offered = std::any_of(items.begin(), items.end(), [command](const MenuItem& item) {
        return item.command == command;
    });
    return offered ? command : 0;
}

void CBrevantaView::OnContextMenu(Point screen) {
    const Point client = m_host.ScreenToClient(screen);
    ContextMenuAt(client, screen, HitTestBarLine(client.x, client.y));
}

// Both stages of the context menu at a client point, with the bar line they act on.
void CBrevantaView::ContextMenuAt(Point client, Point screen, int line) {
    GapBandMenu(client, screen);
    RepeatMenu(client, screen, line);
}

void CBrevantaView::GapBandMenu(Point client, Point screen) {
    const int column = client.x / kCell + 1;
    const int row = client.y / kCell + 1;
    if (!IsGapRow(row) || column > m_doc.UsedColumns()) {
        return;
    }
    const bool onPoint = m_doc.m_stopPointRow == row && m_doc.m_stopPointColumn == column;
    std::vector<MenuItem> items;
    if (m_doc.m_repeatPointSet && onPoint) {
        items = {{kCmdRemoveStopPoint, "Remove Stop Point"}};
    } else if (m_doc.m_endPointSet && onPoint) {
        items = {{kCmdRemoveEndPoint, "Remove End Point"}};
    } else if (!m_doc.m_repeatPointSet && !m_doc.m_endPointSet) {
        items = {{kCmdRepeatTillHere, "Repeat till here"}, {kCmdEndItHere, "End it here"}};
    } else {
        return;
    }
    const int command = PopUp(items, screen, MenuCorner::TopLeft);
    // The commands place the point where the menu was asked for.
    m_menuPoint = client;
    if (command != 0) {
        OnCommand(command);
    }
}

void CBrevantaView::RepeatMenu(Point client, Point screen, int line) {
    if (m_playing || m_paused || line < 0) {
        return;
    }
    const bool taken = m_doc.FindRepeatByLine(line) != nullptr;
    const bool inGapBand = client.y > kGapBandTop && client.y < kGapBandBottom;
    const int bars = m_doc.BarsPerStrip();
    int command = 0;
    if (!inGapBand && !taken) {
        // Lines N and N + 1 are the same moment of playback: only one may end repeats.
        if (line == m_firstPickLine || (line == bars && m_doc.m_highlighted[bars + 1] == 1) ||
            (line == bars + 1 && m_doc.m_highlighted[bars] == 1)) {
            return;
        }
        command = PopUp({{kCmdRepeat, "Repeat"}}, screen, MenuCorner::TopRight);
    } else if (taken) {
        const Point at{std::max(screen.x, kRemoveRepeatMinScreenX), screen.y};
        command = PopUp({{kCmdRemoveRepeat, "Remove Repeat"}}, at, MenuCorner::TopLeft);
    }
    if (command != 0) {
        OnCommand(command);
    }
}

void CBrevantaView::OnRepeatTillHere() {
    PlaceStopPoint(m_doc.m_repeatPointSet, 1);
}

void CBrevantaView::OnEndItHere() {
    PlaceStopPoint(m_doc.m_endPointSet, 2);
}

// "Repeat till here" and "End it here": one role flag and its marker kind.
void CBrevantaView::PlaceStopPoint(bool& role, int markerKind) {
    m_firstPickLine = kNone;
    if (role) {
        return;
    }
    m_doc.SetModifiedFlag();
    m_doc.m_barLengthUnlocked = 0;
    role = true;
    const int row = m_menuPoint.y / kCell + 1;
    if (IsGapRow(row)) {
        const int beats = m_doc.m_beatsPerBar;
        m_doc.m_stopPointRow = row;
        m_doc.m_stopPointColumn = (m_menuPoint.x / kCell / beats + 1) * beats;
    }
    TogglePointMarker(markerKind);
}

void CBrevantaView::OnRemoveStopPoint() {
    RemoveStopPoint(m_doc.m_repeatPointSet, 1);
}

void CBrevantaView::OnRemoveEndPoint() {
    RemoveStopPoint(m_doc.m_endPointSet, 2);
}

void CBrevantaView::RemoveStopPoint(bool& role, int markerKind) {
    m_firstPickLine = kNone;
    TogglePointMarker(markerKind);
    role = false;
    m_doc.m_stopPointColumn = -234324;
    m_doc.m_stopPointRow = -234324;
}

void CBrevantaView::OnRepeat() {
    const int first = m_firstPickLine;
    const int second = m_hoveredLine;
    // Without a bar line under the pointer (a menu asked for from the keyboard) there is
    // nothing to pick.
    if (!IsBarLine(second)) {
        return;
    }
    const int bars = m_doc.BarsPerStrip();
    const bool acrossStrips =
        (first == bars && second == bars + 1) || (first == bars + 1 && second == bars);
    if (IsBarLine(first) && first != second && !acrossStrips) {
        m_doc.SetModifiedFlag();
        m_doc.m_barLengthUnlocked = 0;
        m_newRepeatFirst = first;
        m_newRepeatSecond = second;
        m_firstPickLine = kNone;
        for (int line : {first, second}) {
            if (m_doc.m_highlighted[line] != 1) {
                ToggleHighlightLine(line);
                m_doc.m_highlighted[line] = 1;
            }
        }
        m_repeatDlg->PrepareToShow();
        m_host.RunRepeatDialog(*m_repeatDlg);
        // A host that closed the dialog any other way has cancelled it.
        if (!m_repeatDlg->IsClosed()) {
            m_repeatDlg->OnCancel();
        }
        return;
    }
    // A first pick, or one that no longer fits the bar layout or pairs N with N + 1:
    // this line becomes the first pick.
    m_newRepeatFirst = kNone;
    m_newRepeatSecond = kNone;
    m_firstPickLine = second;
}

void CBrevantaView::OnRemoveRepeat() {
    const int line = m_hoveredLine;
    if (!IsBarLine(line)) {
        return;
    }
    m_doc.m_barLengthUnlocked = 0;
    RepeatEntry removed;
    if (!m_doc.RemoveRepeatByLine(line, &removed)) {
        return;
    }
    // Only a line that shows the highlight is toggled, and only once, so that a table from
    // a file whose marks disagree with it never leaves a highlight the marks do not hold.
    m_firstPickLine = kNone;
    for (int end : {removed.fromLine, removed.toLine}) {
        if (end >= 0 && end < kMarks && m_doc.m_highlighted[end] == 1) {
            ToggleHighlightLine(end);
        }
        SetMark(end, -5);
    }
}

}  // namespace brevanta
