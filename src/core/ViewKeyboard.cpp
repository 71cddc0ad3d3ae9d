/*
 * Lets the grid be worked from the keyboard and puts its cells into words. Keys move a focus cell
 * or act on it, and the toggle and menu keys go through the mouse's own handlers with the cell's
 * centre as the point. The focus frame is toggled like the other marks, so it is erased before the
 * focus changes and drawn again after. Columns and rows count from 1.
 */
#include <algorithm>
#include <string>

#include "BrevantaView.h"

namespace brevanta {

namespace {

constexpr int kUpperGapRow = 9;
constexpr int kLowerGapRow = 10;

std::string InstrumentName(int instrument) {
    if (instrument < 0 || instrument >= static_cast<int>(kInstrumentNames.size())) {
        return "no instrument";
    }
    return std::string(kInstrumentNames[instrument]);
}

void AddPart(std::string& text, const std::string& part) {
    if (!text.empty()) {
        text += "; ";
    }
    text += part;
}

std::string Repeats(int count) {
    return count == 1 ? "1 repeat" : std::to_string(count) + " repeats";
}

}  // namespace

Point CBrevantaView::CellCentre(int column, int row) {
    // With cells of 28 pixels, column 3 and row 2 give (70, 42), which the click code turns back:
    // 70 / 28 + 1 = 3.
    return {kCell * (column - 1) + kCell / 2, kCell * (row - 1) + kCell / 2};
}

int CBrevantaView::KeyboardBarLine(int column, int row) const {
    const int x = column >= m_doc.UsedColumns() ? kCell * column : kCell * (column - 1);
    return HitTestBarLine(x, CellCentre(column, row).y);
}

void CBrevantaView::ClampFocus() {
    // std::clamp needs a low bound no greater than the high one, so with no columns in use the
    // focus still gets column 1. A visible frame has to be erased before this call.
    m_focusColumn = std::clamp(m_focusColumn, 1, std::max(1, m_doc.UsedColumns()));
    m_focusRow = std::clamp(m_focusRow, 1, kStoredRows);
}

void CBrevantaView::MoveFocus(int column, int row) {
    column = std::clamp(column, 1, std::max(1, m_doc.UsedColumns()));
    row = std::clamp(row, 1, kStoredRows);
    if (column == m_focusColumn && row == m_focusRow) {
        return;
    }
    if (m_focusVisible) {
        ToggleFocusCell();
    }
    m_focusColumn = column;
    m_focusRow = row;
    if (m_focusVisible) {
        ToggleFocusCell();
    }
}

void CBrevantaView::SetFocusVisible(bool visible) {
    if (visible == m_focusVisible) {
        return;
    }
    // Clamped only on showing: on hiding, the frame must be erased where it was drawn.
    if (visible) {
        ClampFocus();
    }
    ToggleFocusCell();
    m_focusVisible = visible;
}

void CBrevantaView::FocusAt(Point client) {
    // Division rounds towards zero, so x = -5 would otherwise count as column 1.
    if (client.x < 0 || client.y < 0) {
        return;
    }
    const int column = client.x / kCell + 1;
    const int row = client.y / kCell + 1;
    if (column > m_doc.UsedColumns() || row > kStoredRows) {
        return;
    }
    MoveFocus(column, row);
}

bool CBrevantaView::OnKeyDown(GridKey key) {
    // The bar length may have shrunk under the focus cell since it last moved.
    if (m_focusVisible) {
        ToggleFocusCell();
    }
    ClampFocus();
    if (m_focusVisible) {
        ToggleFocusCell();
    }
    const int column = m_focusColumn;
    const int row = m_focusRow;
    switch (key) {
        case GridKey::Left:
            MoveFocus(column - 1, row);
            return true;
        case GridKey::Right:
            MoveFocus(column + 1, row);
            return true;
        case GridKey::Up:
            MoveFocus(column, row - 1);
            return true;
        case GridKey::Down:
            MoveFocus(column, row + 1);
            return true;
        case GridKey::Home:
            MoveFocus(1, row);
            return true;
        case GridKey::End:
            MoveFocus(m_doc.UsedColumns(), row);
            return true;
        case GridKey::Toggle:
            // The centre lies on no bar line, so the click handler goes on to the cell.
            OnLButtonUp(CellCentre(column, row));
            return true;
        case GridKey::Menu: {
            // As the pointer resting on the cell's bar line and then right-clicked at the
            // cell's centre: the line is lit and hovered, so "Repeat" picks it.
            const int line = KeyboardBarLine(column, row);
            // If this line is already the hovered one, the two toggles cancel out and it stays
            // lit.
            ToggleHoverLine(line);
            if (m_hoveredLine >= 0) {
                ToggleHoverLine(m_hoveredLine);
            }
            // Set before the menu opens, because OnRepeat and OnRemoveRepeat take their line from
            // here.
            m_hoveredLine = line;
            const Point centre = CellCentre(column, row);
            ContextMenuAt(centre, m_host.ClientToScreen(centre), line);
            return true;
        }
    }
    return false;
}

void CBrevantaView::OnPatternReplaced() {
    // The pick is a line number in the bar layout of the replaced pattern.
    m_firstPickLine = kNone;
    m_host.SetBeatsPerBarText(std::to_string(m_doc.m_beatsPerBar));
    m_host.InvalidateView();
}

std::string CBrevantaView::CellName(int column, int row) const {
    const bool upper = row < kLowerStrip;
    const int lane = upper ? row - kUpperStrip : row - kLowerStrip;
    std::string name = upper ? "Upper strip, " : "Lower strip, ";
    if (lane >= 0 && lane < kSlots) {
        name += InstrumentName(m_doc.m_instruments[lane]);
    }
    return name + ", beat " + std::to_string(column);
}

std::string CBrevantaView::CellDescription(int column, int row) const {
    std::string text;
    const int strip = row < kLowerStrip ? kUpperStrip : kLowerStrip;
    const int stopRow = strip == kUpperStrip ? kUpperGapRow : kLowerGapRow;
    // PlaceStopPoint puts the point on the last beat of a bar: asked for at column 6 with 4 beats
    // per bar, it gets column 8.
    if (m_doc.m_stopPointColumn == column && m_doc.m_stopPointRow == stopRow) {
        if (m_doc.m_repeatPointSet) {
            AddPart(text, "repeat point after this beat");
        } else if (m_doc.m_endPointSet) {
            AddPart(text, "end point after this beat");
        }
    }
    // The bar lines at the cell's edges that start or end repeat sections.
    auto describeLine = [this, &text](int line, const char* where) {
        if (line < 0) {
            return;
        }
        // One line may end one section and start another, so the whole list is searched.
        for (const RepeatEntry& entry : m_doc.m_repeats) {
            if (entry.fromLine == line) {
                AddPart(text, std::string("repeat section starts ") + where);
            }
            if (entry.toLine == line) {
                AddPart(text,
                        std::string("repeat section ends ") + where + ", " + Repeats(entry.count));
            }
        }
    };
    // The left edge of a cell is the right edge of the column before it.
    describeLine(m_doc.BarLineOfColumn(column - 1, strip), "before this beat");
    describeLine(m_doc.BarLineOfColumn(column, strip), "after this beat");
    return text;
}

std::string CBrevantaView::GapCellName(int column, int row) const {
    std::string name =
        row == kUpperGapRow ? "Stop points, upper strip, beat " : "Stop points, lower strip, beat ";
    name += std::to_string(column);
    if (m_doc.m_stopPointColumn == column && m_doc.m_stopPointRow == row) {
        if (m_doc.m_repeatPointSet) {
            name += ", repeat point";
        } else if (m_doc.m_endPointSet) {
            name += ", end point";
        }
    }
    return name;
}

}  // namespace brevanta
