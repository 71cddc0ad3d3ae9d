/*
 * Checks the pattern grid's drawing pixel by pixel, from the raster's lines and rectangles up to
 * the view's full repaint, its toggling painters and its bar-line hit test. The view tests set
 * fields of a ViewRig's document or view, let the view paint, then read colours from GetRaster
 * and, for the painters, the rectangles recorded by the host. Overlays are combined by NotXor, so
 * a second identical call must undo the first. Expected coordinates follow from cells of 28
 * pixels, and rectangles leave out their right and bottom edges.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "PixelCheck.h"
#include "Raster.h"
#include "ViewFixture.h"

namespace brevanta {
namespace {

using test::ExpectFilledRect;
using test::kBlack;
using test::kBoxFill;
using test::kEndPointFill;
using test::kHighlight;
using test::kHover;
using test::kPlayFill;
using test::kRepeatPointFill;
using test::kWhite;
using test::NotXor;
using test::Pixels;
using test::ViewRig;

// Both fields must change together, since the leftover columns follow from the bar length. Of 28
// columns, 3 beats leave 1 over and 10 beats leave 8. Beats must not be 0, because it is the
// divisor.
void SetBeats(CBrevantaDoc& doc, int beats) {
    doc.m_beatsPerBar = beats;
    doc.m_unwantedColumns = kColumns % beats;
}

TEST(Raster, ThinLinesLeaveTheirEndPointOut) {
    Raster raster(10, 10);
    EXPECT_EQ(raster.VerticalLine(3, 2, 6, 1, kBlack, RasterOp::Copy), (Rect{3, 2, 4, 6}));
    // Drawn from right to left: the start, 7, is painted and the end, 1, is not, so columns 2 to 7
    // are black and the rectangle's right edge is 8.
    EXPECT_EQ(raster.HorizontalLine(8, 7, 1, 1, kBlack, RasterOp::Copy), (Rect{2, 8, 8, 9}));
    EXPECT_EQ(raster.VerticalLine(5, 4, 4, 1, kBlack, RasterOp::Copy), Rect{});
    EXPECT_EQ(raster.Pixel(3, 5), kBlack);
    EXPECT_EQ(raster.Pixel(3, 6), kWhite);
    EXPECT_EQ(raster.Pixel(1, 8), kWhite);
    EXPECT_EQ(raster.Pixel(7, 8), kBlack);
}

// A width of 3 at x = 5 covers x 4 to 6. From 2 to 8 a thin line would cover y 2 to 7; the thick
// one adds a pixel at both ends and covers 1 to 8.
TEST(Raster, ThickLinesAreCentredAndReachOnePixelPastEachEnd) {
    Raster raster(12, 12);
    EXPECT_EQ(raster.VerticalLine(5, 2, 8, 3, kBlack, RasterOp::Copy), (Rect{4, 1, 7, 9}));
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 12; ++x) {
            const bool covered = x >= 4 && x <= 6 && y >= 1 && y <= 8;
            ASSERT_EQ(raster.Pixel(x, y), covered ? kBlack : kWhite) << x << ", " << y;
        }
    }
    // At the raster's edge only the part inside is drawn and reported.
    Raster edge(6, 6);
    // Unclipped, this line would cover x -1 to 1 and y -1 to 6; the 6 by 6 raster keeps x 0 to 1
    // and y 0 to 5.
    EXPECT_EQ(edge.VerticalLine(0, 0, 6, 3, kBlack, RasterOp::Copy), (Rect{0, 0, 2, 6}));
    EXPECT_EQ(edge.HorizontalLine(-5, 0, 6, 3, kBlack, RasterOp::Copy), Rect{});
}

// NotXor leaves the pen's colour on white and its inverse on black, so black on black turns white.
// Drawing the same shape again brings back the old pixels, which holds only if one call touches
// each pixel once.
TEST(Raster, NotXorRectangleDrawsOutlineAndFillOnceAndToggles) {
    Raster raster(20, 20);
    raster.VerticalLine(8, 0, 20, 1, kBlack, RasterOp::Copy);
    const auto before = Pixels(raster);
    EXPECT_EQ(raster.Rectangle({3, 4, 13, 10}, kBlack, kBoxFill, RasterOp::NotXor),
              (Rect{3, 4, 13, 10}));
    EXPECT_EQ(raster.Pixel(3, 4), kBlack);                    // outline corner
    EXPECT_EQ(raster.Pixel(12, 9), kBlack);                   // outline, last column and row inside
    EXPECT_EQ(raster.Pixel(13, 9), kWhite);                   // right column lies outside
    EXPECT_EQ(raster.Pixel(5, 6), kBoxFill);                  // fill on white
    EXPECT_EQ(raster.Pixel(8, 6), NotXor(kBoxFill, kBlack));  // fill across a black line
    EXPECT_EQ(raster.Pixel(8, 4), kWhite);                    // outline across a black line
    raster.Rectangle({3, 4, 13, 10}, kBlack, kBoxFill, RasterOp::NotXor);
    EXPECT_EQ(Pixels(raster), before);

    // Thin rectangles still draw each pixel once; outside ones draw nothing.
    raster.Rectangle({1, 1, 2, 5}, kBlack, kBoxFill, RasterOp::NotXor);
    // One pixel high, so the top and bottom outlines fall on the same pixels. Painting them twice
    // would cancel out and leave white.
    raster.Rectangle({1, 12, 6, 13}, kBlack, kBoxFill, RasterOp::NotXor);
    EXPECT_EQ(raster.Pixel(1, 3), kBlack);
    EXPECT_EQ(raster.Pixel(4, 12), kBlack);
    EXPECT_EQ(raster.Rectangle({-40, 2, -3, 9}, kBlack, kBoxFill, RasterOp::NotXor), Rect{});
    EXPECT_EQ(raster.Rectangle({18, 18, 30, 30}, kBlack, kBoxFill, RasterOp::NotXor),
              (Rect{18, 18, 20, 20}));
    // Clipping cuts pixels off the shape without moving its outline: the right and bottom outlines
    // stay at 29, outside the raster, so the last corner pixel is fill and not black.
    EXPECT_EQ(raster.Pixel(19, 19), kBoxFill);
}

// Each entry of thick is the middle of a line three pixels wide, a bar's length apart: 4 beats of
// 28 pixels give 112. The last one closes the grid at width.
struct GridCase {
    int beats;
    int width;  // 28 x used columns
    std::vector<int> thick;
};

class GridLines : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridLines, VerticalLinesStandWhereTheBarsSay) {
    const GridCase& c = GetParam();
    ViewRig rig;
    SetBeats(rig.doc, c.beats);
    rig.view.OnDraw();
    const Raster& raster = rig.view.GetRaster();
    // Row 1's middle crosses every vertical line and no horizontal one.
    for (int x = 0; x < raster.Width(); ++x) {
        bool black = x <= c.width && x % kCell == 0;
        for (int t : c.thick) {
            black = black || (x >= t - 1 && x <= t + 1);
        }
        ASSERT_EQ(raster.Pixel(x, 14), black ? kBlack : kWhite) << "x = " << x;
    }
    // The closing line reaches the bottom line, and nothing lies right of it.
    EXPECT_EQ(raster.Pixel(c.width + 1, 504), kBlack);
    // The raster may end right after the closing line, and then there is no pixel to its right to
    // look at.
    if (c.width + 2 < raster.Width()) {
        EXPECT_EQ(raster.Pixel(c.width + 2, 504), kWhite);
    }
    EXPECT_EQ(raster.Pixel(c.width - 1, 0), kBlack);
    EXPECT_EQ(raster.Pixel(c.width - 2, 0), kWhite);  // no line along y = 0
}

// The three bar lengths use 28, 27 and 20 of the 28 columns, so the grid closes at 784, 756 and
// 560.
INSTANTIATE_TEST_SUITE_P(
    BeatsPerBar, GridLines,
    ::testing::Values(GridCase{4, 784, {0, 112, 224, 336, 448, 560, 672, 784}},
                      GridCase{3, 756, {0, 84, 168, 252, 336, 420, 504, 588, 672, 756}},
                      GridCase{10, 560, {0, 280, 560}}));

TEST(Grid, HorizontalLinesThickAroundTheGapBand) {
    ViewRig rig;
    rig.view.OnDraw();
    const Raster& raster = rig.view.GetRaster();
    // The gap band is rows 9 and 10. Its lines at 224, 252 and 280 are three pixels thick, hence
    // one pixel more on either side.
    const std::set<int> thickBands = {223, 224, 225, 251, 252, 253, 279, 280, 281};
    // x = 14 is the middle of the first column, clear of the vertical lines at 0 and 28.
    for (int y = 0; y < raster.Height(); ++y) {
        const bool black = (y > 0 && y % kCell == 0) || thickBands.count(y) > 0;
        ASSERT_EQ(raster.Pixel(14, y), black ? kBlack : kWhite) << "y = " << y;
    }
}

TEST(Grid, RepaintShowsEveryOverlayOfThePattern) {
    ViewRig rig;
    // Box takes the row first, then the column, both counted from 1. A box's left edge is 28 *
    // (column - 1) + 5 and its top 28 * (row - 1) + 9, so row 11, column 3 starts at (61, 289).
    rig.doc.Box(1, 1) = 1;
    rig.doc.Box(11, 3) = 2;  // any value but 0 is drawn
    rig.doc.Box(10, 6) = 1;  // only a file puts one in the gap band
    rig.doc.m_endPointSet = true;
    rig.doc.m_stopPointRow = 9;
    rig.doc.m_stopPointColumn = 8;
    rig.view.m_hoveredLine = 3;
    rig.view.OnDraw();
    const Raster& raster = rig.view.GetRaster();
    ExpectFilledRect(raster, {5, 9, 23, 23}, kBoxFill);
    ExpectFilledRect(raster, {61, 289, 79, 303}, kBoxFill);
    ExpectFilledRect(raster, {145, 261, 163, 275}, kBoxFill);
    ExpectFilledRect(raster, {201, 233, 219, 247}, kEndPointFill);
    EXPECT_EQ(rig.view.m_hoveredLine, kNone);
    // The complete repaint is shown by its caller, not pixel by pixel.
    EXPECT_TRUE(rig.host.shownRects.empty());
}

TEST(Grid, ValueTwoIsDrawnLikeOne) {
    ViewRig one;
    ViewRig two;
    one.doc.Box(5, 9) = 1;
    two.doc.Box(5, 9) = 2;
    one.view.OnDraw();
    two.view.OnDraw();
    EXPECT_EQ(Pixels(one.view.GetRaster()), Pixels(two.view.GetRaster()));
}

// Each probe picks a pixel whose colour tells one overlay from the grid below it. Column 3 spans x
// 56 to 84 and the lower strip begins at y = 280; the marker in row 10, column 4 covers (100,
// 265).
TEST(Grid, RepaintDrawsPlayColumnRepeatPointAndMarks) {
    ViewRig rig;
    rig.view.m_playColumn = 3;
    rig.view.m_playStrip = kLowerStrip;
    rig.doc.m_repeatPointSet = true;
    rig.doc.m_endPointSet = true;  // the repeat point wins
    rig.doc.m_stopPointRow = 10;
    rig.doc.m_stopPointColumn = 4;
    rig.doc.m_highlighted[1] = 1;
    rig.doc.m_highlighted[2] = 2;   // only 1 marks a line
    rig.doc.m_highlighted[19] = 1;  // no such line with 4 beats per bar
    rig.view.OnDraw();
    const Raster& raster = rig.view.GetRaster();
    EXPECT_EQ(raster.Pixel(70, 290), kPlayFill);
    EXPECT_EQ(raster.Pixel(60, 290), kBlack);  // outline on white
    EXPECT_EQ(raster.Pixel(70, 280), kWhite);  // outline across the black gap-band edge
    EXPECT_EQ(raster.Pixel(100, 265), kRepeatPointFill);
    EXPECT_EQ(raster.Pixel(112, 100), NotXor(kHighlight, kBlack));
    EXPECT_EQ(raster.Pixel(224, 100), kBlack);
}

TEST(Painters, BoxAndEndPointRectangles) {
    ViewRig rig;
    rig.view.OnDraw();
    // ToggleBox takes the column first, the other way round from Box: this is column 8, row 9.
    rig.view.ToggleBox(8, 9);
    ExpectFilledRect(rig.view.GetRaster(), {201, 233, 219, 247}, kBoxFill);
    ASSERT_EQ(rig.host.shownRects.size(), 1u);
    EXPECT_EQ(rig.host.shownRects[0], (Rect{201, 233, 219, 247}));
    // Clears the box again, because the end point goes into the same cell and NotXor would mix the
    // two colours.
    rig.view.ToggleBox(8, 9);

    rig.doc.m_stopPointColumn = 8;
    rig.doc.m_stopPointRow = 9;
    rig.view.TogglePointMarker(2);
    ExpectFilledRect(rig.view.GetRaster(), {201, 233, 219, 247}, kEndPointFill);
}

// With 4 beats the 28 columns make 7 bars and so 8 lines a strip: 0 to 7 in the upper strip, 8 to
// 15 in the lower.
TEST(Painters, BarLinesTakeTheirStripsNumbering) {
    ViewRig rig;
    rig.view.OnDraw();
    const Raster& raster = rig.view.GetRaster();
    const auto before = Pixels(raster);
    rig.view.ToggleHoverLine(8);  // the lower strip's left edge, x = 0
    // The thick line is centred on x = 0, so its left third falls off the raster. It runs from 280
    // to 504 and reaches one pixel further at the top, to 279, and covers 504 itself.
    EXPECT_EQ(rig.host.shownRects.back(), (Rect{0, 279, 2, 505}));
    EXPECT_EQ(raster.Pixel(0, 300), NotXor(kHover, kBlack));
    EXPECT_EQ(raster.Pixel(1, 300), NotXor(kHover, kBlack));
    EXPECT_EQ(raster.Pixel(2, 300), kWhite);
    EXPECT_EQ(raster.Pixel(1, 100), kBlack);  // the upper strip's line 0 is untouched
    rig.view.ToggleHoverLine(8);

    rig.view.ToggleHighlightLine(7);  // the upper strip's right end, x = 784
    EXPECT_EQ(rig.host.shownRects.back(), (Rect{783, 0, 786, 225}));
    EXPECT_EQ(raster.Pixel(785, 224), NotXor(kHighlight, kBlack));
    // The grid's own black line goes on below the upper strip; the highlight must stop at y = 224.
    EXPECT_EQ(raster.Pixel(785, 225), kBlack);
    rig.view.ToggleHighlightLine(7);
    EXPECT_EQ(Pixels(raster), before);
}

// Every painter, called twice with the same arguments, leaves every pixel as it was;
// the ones whose place lies off the raster change nothing at all.
TEST(Painters, SecondIdenticalCallRestoresEveryPixel) {
    // An empty setUp leaves the new document as it is. visible says whether the first paint call
    // must change pixels and have its rectangle shown.
    struct Case {
        std::string name;
        std::function<void(ViewRig&)> setUp;
        std::function<void(CBrevantaView&)> paint;
        bool visible;
    };
    const std::vector<Case> cases = {
        {"box", {}, [](CBrevantaView& v) { v.ToggleBox(1, 1); }, true},
        {"box in the gap band", {}, [](CBrevantaView& v) { v.ToggleBox(12, 10); }, true},
        {"box in the last column", {}, [](CBrevantaView& v) { v.ToggleBox(28, 18); }, true},
        {"play column", {}, [](CBrevantaView& v) { v.TogglePlayColumn(28, kLowerStrip); }, true},
        {"play column 0", {}, [](CBrevantaView& v) { v.TogglePlayColumn(0, kUpperStrip); }, false},
        {"play column 29",
         {},
         [](CBrevantaView& v) { v.TogglePlayColumn(29, kUpperStrip); },
         false},
        {"play column of no strip", {}, [](CBrevantaView& v) { v.TogglePlayColumn(3, 5); }, false},
        {"hover line 0", {}, [](CBrevantaView& v) { v.ToggleHoverLine(0); }, true},
        {"hover line 15", {}, [](CBrevantaView& v) { v.ToggleHoverLine(15); }, true},
        {"hover line 16", {}, [](CBrevantaView& v) { v.ToggleHoverLine(16); }, false},
        {"hover line -5", {}, [](CBrevantaView& v) { v.ToggleHoverLine(-5); }, false},
        {"highlight line 19 with 3 beats", [](ViewRig& r) { SetBeats(r.doc, 3); },
         [](CBrevantaView& v) { v.ToggleHighlightLine(19); }, true},
        {"repeat point",
         [](ViewRig& r) { r.doc.m_stopPointColumn = 28, r.doc.m_stopPointRow = 10; },
         [](CBrevantaView& v) { v.TogglePointMarker(1); }, true},
        {"marker kind 3", [](ViewRig& r) { r.doc.m_stopPointColumn = 4, r.doc.m_stopPointRow = 9; },
         [](CBrevantaView& v) { v.TogglePointMarker(3); }, false},
        {"marker of a new document", {}, [](CBrevantaView& v) { v.TogglePointMarker(1); }, false},
        {"marker far off",
         [](ViewRig& r) { r.doc.m_stopPointColumn = INT_MAX, r.doc.m_stopPointRow = INT_MIN; },
         [](CBrevantaView& v) { v.TogglePointMarker(2); }, false},
        {"marker below the grid",
         [](ViewRig& r) { r.doc.m_stopPointColumn = 3, r.doc.m_stopPointRow = 19; },
         [](CBrevantaView& v) { v.TogglePointMarker(2); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewRig rig;
        // Calling an empty std::function throws, so the cases without a setUp are skipped here.
        // The setUp comes before OnDraw so that the repaint already sees its bar length.
        if (c.setUp) {
            c.setUp(rig);
        }
        // A box and a play column are already drawn before the baseline is taken, so some painters
        // cross coloured pixels or erase what is there, and the second call must bring that back
        // too.
        rig.doc.Box(1, 1) = 1;
        rig.view.m_playColumn = 28;
        rig.view.m_playStrip = kLowerStrip;
        rig.view.OnDraw();
        const auto before = Pixels(rig.view.GetRaster());
        c.paint(rig.view);
        EXPECT_EQ(Pixels(rig.view.GetRaster()) != before, c.visible);
        // A painter whose place is off the grid must not ask the host to show anything, not even
        // an empty rectangle.
        EXPECT_EQ(rig.host.shownRects.size(), c.visible ? 1u : 0u);
        c.paint(rig.view);
        EXPECT_EQ(Pixels(rig.view.GetRaster()), before);
    }
}

// A client of 300 by 200 still gets the full grid raster. The test calls no OnDraw itself, so the
// box must be in the raster after each resize.
TEST(Painters, ClientSizeGrowsTheRasterButNeverBelowTheGrid) {
    ViewRig rig;
    rig.doc.Box(1, 1) = 1;
    rig.view.SetClientSize(300, 200);
    EXPECT_EQ(rig.view.GetRaster().Width(), kGridRasterWidth);
    EXPECT_EQ(rig.view.GetRaster().Height(), kGridRasterHeight);
    EXPECT_EQ(rig.view.GetRaster().Pixel(10, 10), kBoxFill);
    rig.view.SetClientSize(1000, 700);
    EXPECT_EQ(rig.view.GetRaster().Width(), 1000);
    EXPECT_EQ(rig.view.GetRaster().Height(), 700);
    EXPECT_EQ(rig.view.GetRaster().Pixel(10, 10), kBoxFill);
    EXPECT_EQ(rig.view.GetRaster().Pixel(999, 699), kWhite);
}

TEST(HitTestBarLine, Table) {
    struct Case {
        int beats;
        int x;
        int y;
        int line;
    };
    const Case cases[] = {
        {4, 111, 10, 1},    {4, 112, 10, 1},   {4, 113, 10, 1},  {4, 114, 10, -5},
        {4, 110, 10, -5},   {4, 0, 300, 8},    {4, 1, 224, 8},   {4, 1, 223, 0},
        {4, 785, 10, 7},    {4, 783, 400, 15}, {4, 896, 10, -5}, {4, 895, 10, -5},
        {4, 112, 250, 9},   {4, 336, 900, 11}, {4, -1, 10, 0},   {4, -2, 10, -5},
        {4, -112, 300, -5}, {4, -113, 10, -5}, {3, 756, 10, 9},  {3, 757, 224, 19},
        {10, 280, 10, 1},   {10, 560, 300, 5}, {10, 561, 10, 2}, {10, 840, 10, -5},
        {5, 700, 10, 5},    {5, 699, 300, 11}, {5, 140, 10, 1},  {5, 142, 10, -5},
    };
    for (const Case& c : cases) {
        ViewRig rig;
        SetBeats(rig.doc, c.beats);
        EXPECT_EQ(rig.view.HitTestBarLine(c.x, c.y), c.line)
            << c.beats << " beats at (" << c.x << ", " << c.y << ")";
    }
}

}  // namespace
}  // namespace brevanta
