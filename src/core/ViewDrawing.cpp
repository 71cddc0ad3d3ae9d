#include <algorithm>
#include <cstdint>

#include "BrevantaView.h"

namespace brevanta {

namespace {

constexpr int kThin = 1;
constexpr int kThick = 3;
// With cells of 28 pixels the band covers rows 9 and 10: 8 x 28 = 224 and 10 x 28 = 280.
constexpr int kUpperStripBottom = 224;  // y of the gap band's top edge
constexpr int kLowerStripTop = 280;     // y of the gap band's bottom edge

// Under NOT-XOR these colours show as themselves on white, since NOT(colour XOR white) is the
// colour; on black they come out inverted.
constexpr std::uint32_t kBoxFill = 0xFFA500;
constexpr std::uint32_t kPlayColumnFill = 0x1874CD;
constexpr std::uint32_t kRepeatPointFill = 0xC76114;
constexpr std::uint32_t kEndPointFill = 0x388E8E;
constexpr std::uint32_t kHoverColour = 0xEE4000;
constexpr std::uint32_t kHighlightColour = 0x004EC8;

// Positions may come from a file and be far off the grid; keep the arithmetic wide and
// the result within a range where every painter only clips.
int Clamped(long long value) {
    constexpr long long kFar = 1 << 24;
    return static_cast<int>(std::clamp(value, -kFar, kFar));
}

Rect BoxRect(long long column, long long row) {
    return {Clamped(kCell * column - 23), Clamped(kCell * row - 19), Clamped(kCell * column - 5),
            Clamped(kCell * row - 5)};
}

}  // namespace

void CBrevantaView::ShowChanged(const Rect& changed) {
    // A full repaint holds the single rectangles back, and a shape that was clipped away entirely
    // has nothing to show.
    if (!m_repainting && !IsEmpty(changed)) {
        m_host.ShowPixels(changed);
    }
}

bool CBrevantaView::IsBarLine(int line) const {
    return line >= 0 && line < m_doc.BarLineCount();
}

void CBrevantaView::SetMark(int line, int value) {
    // Lines that only a file brings may lie outside the table.
    if (line >= 0 && line < kMarks) {
        m_doc.m_highlighted[line] = value;
    }
}

void CBrevantaView::SetClientSize(int width, int height) {
    m_raster.Resize(std::max(width, kGridRasterWidth), std::max(height, kGridRasterHeight));
    OnDraw();
}

void CBrevantaView::OnDraw() {
    m_repainting = true;
    m_raster.Fill(Raster::kWhite);
    DrawGrid();
    for (int row = 1; row <= kStoredRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            if (m_doc.Box(row, column) != 0) {
                ToggleBox(column, row);
            }
        }
    }
    if (m_showPlayLater) {
        // The steps' columns stand as they would at once; the raster shows what was heard.
        m_litPlay = {{m_playColumn, m_playStrip}};
        for (const PlayColumn& shown : m_shownPlay) {
            DrawPlayColumn(shown.column, shown.strip);
        }
    } else {
        TogglePlayColumn(m_playColumn, m_playStrip);
    }
    if (m_doc.m_repeatPointSet) {
        TogglePointMarker(1);
    } else if (m_doc.m_endPointSet) {
        TogglePointMarker(2);
    }
    for (int line = 0; line < kMarks; ++line) {
        if (m_doc.m_highlighted[line] == 1) {
            ToggleHighlightLine(line);
        }
    }
    if (m_focusVisible) {
        ClampFocus();
        ToggleFocusCell();
    }
    // The repaint shows no hover; the next mouse move over a bar line lights it afresh.
    m_hoveredLine = kNone;
    m_repainting = false;
}

void CBrevantaView::DrawGrid() {
    const int used = m_doc.UsedColumns();
    const int right = kCell * used;
    // Copy overwrites what is there, so the grid has to come before the marks; drawn over a mark,
    // it would keep the next toggle from restoring the pixels.
    Rect changed = m_raster.VerticalLine(0, 0, kGridHeight, kThick, Raster::kBlack, RasterOp::Copy);
    for (int k = 1; k <= used; ++k) {
        const int width = k % m_doc.m_beatsPerBar == 0 ? kThick : kThin;
        changed = Union(changed, m_raster.VerticalLine(kCell * k, 0, kGridHeight, width,
                                                       Raster::kBlack, RasterOp::Copy));
    }
    for (int k = 1; k <= kStoredRows; ++k) {
        const int width = k >= 8 && k <= 10 ? kThick : kThin;
        changed = Union(changed, m_raster.HorizontalLine(kCell * k, 0, right, width, Raster::kBlack,
                                                         RasterOp::Copy));
    }
    ShowChanged(changed);
}

void CBrevantaView::ToggleBox(int column, int row) {
    ShowChanged(
        m_raster.Rectangle(BoxRect(column, row), Raster::kBlack, kBoxFill, RasterOp::NotXor));
}

void CBrevantaView::TogglePlayColumn(int column, int strip) {
    if (!m_showPlayLater) {
        DrawPlayColumn(column, strip);
        return;
    }
    // Toggled among the columns lit, as the raster would be.
    const PlayColumn toggled{column, strip};
    if (auto lit = std::find(m_litPlay.begin(), m_litPlay.end(), toggled); lit != m_litPlay.end()) {
        m_litPlay.erase(lit);
    } else {
        m_litPlay.push_back(toggled);
    }
}

void CBrevantaView::SetShowPlayLater(bool later) {
    m_showPlayLater = later;
    m_litPlay = {{m_playColumn, m_playStrip}};
    m_shownPlay = m_litPlay;
}

void CBrevantaView::ShowPlayColumns(long long run, const std::vector<PlayColumn>& columns) {
    if (!m_showPlayLater || run != m_playRun) {
        return;
    }
    // Each column lit or unlit between the two: drawn over again.
    const auto toggleMissing = [this](const std::vector<PlayColumn>& from,
                                      const std::vector<PlayColumn>& in) {
        for (const PlayColumn& c : from) {
            if (std::find(in.begin(), in.end(), c) == in.end()) {
                DrawPlayColumn(c.column, c.strip);
            }
        }
    };
    toggleMissing(m_shownPlay, columns);
    toggleMissing(columns, m_shownPlay);
    m_shownPlay = columns;
}

void CBrevantaView::DrawPlayColumn(int column, int strip) {
    if (column > kColumns) {
        return;
    }
    int top = 0;
    if (strip == kUpperStrip) {
        top = 0;
    } else if (strip == kLowerStrip) {
        top = kLowerStripTop;
    } else {
        return;
    }
    // Column 0 lies left of the grid and clips away entirely.
    const long long c = column;
    const Rect rect{Clamped(kCell * c - 24), top, Clamped(kCell * c - 4), top + kUpperStripBottom};
    ShowChanged(m_raster.Rectangle(rect, Raster::kBlack, kPlayColumnFill, RasterOp::NotXor));
}

void CBrevantaView::ToggleBarLine(int line, std::uint32_t colour) {
    if (!IsBarLine(line)) {
        return;
    }
    const int bars = m_doc.BarsPerStrip();
    const int barWidth = kCell * m_doc.m_beatsPerBar;
    Rect changed;
    if (line <= bars) {
        changed = m_raster.VerticalLine(line * barWidth, 0, kUpperStripBottom, kThick, colour,
                                        RasterOp::NotXor);
    } else {
        changed = m_raster.VerticalLine((line - bars - 1) * barWidth, kLowerStripTop, kGridHeight,
                                        kThick, colour, RasterOp::NotXor);
    }
    ShowChanged(changed);
}

void CBrevantaView::ToggleHoverLine(int line) {
    ToggleBarLine(line, kHoverColour);
}

void CBrevantaView::ToggleHighlightLine(int line) {
    ToggleBarLine(line, kHighlightColour);
}

void CBrevantaView::ToggleFocusCell() {
    // A frame two pixels wide between the cell's lines and its box, inverted: white brush
    // under NOT-XOR leaves the inside as it is.
    const int x = kCell * m_focusColumn;
    const int y = kCell * m_focusRow;
    Rect changed = m_raster.Rectangle({x - 26, y - 26, x - 2, y - 2}, Raster::kBlack,
                                      Raster::kWhite, RasterOp::NotXor);
    changed = Union(changed, m_raster.Rectangle({x - 25, y - 25, x - 3, y - 3}, Raster::kBlack,
                                                Raster::kWhite, RasterOp::NotXor));
    ShowChanged(changed);
}

void CBrevantaView::TogglePointMarker(int kind) {
    std::uint32_t fill = 0;
    if (kind == 1) {
        fill = kRepeatPointFill;
    } else if (kind == 2) {
        fill = kEndPointFill;
    } else {
        return;
    }
    // RemoveStopPoint calls this before it resets the coordinates, since the marker can only be
    // erased where it was drawn.
    const Rect rect = BoxRect(m_doc.m_stopPointColumn, m_doc.m_stopPointRow);
    ShowChanged(m_raster.Rectangle(rect, Raster::kBlack, fill, RasterOp::NotXor));
}

int CBrevantaView::HitTestBarLine(int x, int y) const {
    const int barWidth = kCell * m_doc.m_beatsPerBar;
    int k = 0;
    if (x % barWidth == 0) {
        k = x / barWidth;
    } else if ((x + 1) % barWidth == 0) {
        k = (x + 1) / barWidth;
    } else if ((x - 1) % barWidth == 0) {
        k = (x - 1) / barWidth;
    } else {
        return kNone;
    }
    // Left of line 0 (a pointer outside the view) is no line either.
    const int bars = m_doc.BarsPerStrip();
    if (k < 0 || k > bars) {
        return kNone;
    }
    // The gap band counts as the lower strip here; RepeatMenu tests for the band itself. With 4
    // bars, k = 1 in the lower strip gives 6, which ToggleBarLine draws at (6 - 4 - 1) x barWidth.
    return y < kUpperStripBottom ? k : k + bars + 1;
}

}  // namespace brevanta
