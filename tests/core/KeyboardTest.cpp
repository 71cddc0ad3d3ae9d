/*
 * Drives the grid view with keys and compares the document, the focus cell, the menus shown and
 * the raster with what clicks and menus give. A ViewRig joins the parts: keys go into the view,
 * edits land in the document, the scripted host answers menus and dialogs, and the sink records
 * notes. Rows count from 1: 1 to 8 are the upper strip, 9 and 10 the gap band, 11 to 18 the lower
 * strip. The PatternState tests take a snapshot of the document, change it, and check what a
 * restore brings back and how the view catches up.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "PatternState.h"
#include "PixelCheck.h"
#include "RepeatDlg.h"
#include "ViewFixture.h"

namespace brevanta {
namespace {

using test::Pixels;
using test::ViewRig;

using K = GridKey;

// A selected cell, its row and column counted from 1 as the document counts them. The defaulted
// comparison lets EXPECT_EQ compare whole lists of them.
struct Box {
    int row;
    int column;
    bool operator==(const Box&) const = default;
};

// Scans the stored grid row by row, so an expected list must name its boxes in that order. Columns
// that the beats per bar leave unused are scanned too, so a box wrongly set there would show up.
std::vector<Box> SelectedBoxes(const CBrevantaDoc& doc) {
    std::vector<Box> boxes;
    for (int row = 1; row <= kStoredRows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            if (doc.Box(row, column) != 0) {
                boxes.push_back({row, column});
            }
        }
    }
    return boxes;
}

// n must not be negative, since the cast would turn it into a huge size.
std::vector<K> Times(int n, K key) {
    return std::vector<K>(static_cast<std::size_t>(n), key);
}

// Takes the first list by value because it is extended and handed back, which lets calls nest to
// join several parts.
std::vector<K> Then(std::vector<K> a, const std::vector<K>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Plays each key sequence on a fresh rig and then compares the end state: boxes, focus, repeat
// sections and end point. Nothing is checked between keys except that the view took the key.
TEST(Keyboard, SequencesEditAsClicksAndMenusWould) {
    struct Case {
        const char* name;
        std::vector<K> keys;
        std::vector<int> menuAnswers;  // the commands chosen, one per menu shown
        std::vector<Box> boxes;
        int focusColumn;
        int focusRow;
        std::vector<RepeatEntry> repeats = {};
        int stopRow = kNoStopPoint;  // with the end point set when not kNoStopPoint
        int beats = 4;
    };
    const Case cases[] = {
        {"Space toggles the first box", {K::Toggle}, {}, {{1, 1}}, 1, 1},
        {"toggling twice clears", {K::Toggle, K::Toggle}, {}, {}, 1, 1},
        {"arrows then Enter", {K::Right, K::Right, K::Down, K::Toggle}, {}, {{2, 3}}, 3, 2},
        {"Down crosses the gap band", Then(Times(10, K::Down), {K::Toggle}), {}, {{11, 1}}, 1, 11},
        {"the gap band has no boxes", Then(Times(8, K::Down), {K::Toggle}), {}, {}, 1, 9},
        {"edges hold the focus", {K::Up, K::Left, K::Toggle}, {}, {{1, 1}}, 1, 1},
        {"Down stops at the last lane",
         Then(Times(30, K::Down), {K::Toggle}),
         {},
         {{18, 1}},
         1,
         18},
        {"End to the last used column", {K::End, K::Toggle, K::Right}, {}, {{1, 28}}, 28, 1},
        {"End with five beats per bar",
         {K::End, K::Toggle},
         {},
         {{1, 25}},
         25,
         1,
         {},
         kNoStopPoint,
         5},
        {"Home back to the first", {K::End, K::Home, K::Toggle}, {}, {{1, 1}}, 1, 1},
        {"end point from the keyboard",
         Then(Then(Times(8, K::Down), Times(5, K::Right)), {K::Menu}),
         {kCmdEndItHere},
         {},
         6,
         9,
         {},
         9},
        {"repeat section from the keyboard alone",
         Then(Then(Times(4, K::Right), {K::Menu}), Then(Times(8, K::Right), {K::Menu})),
         {kCmdRepeat, kCmdRepeat},
         {},
         13,
         1,
         {{1, 3, 3, 0}}},
        {"the last column picks its right edge",
         {K::Home, K::Menu, K::End, K::Menu},
         {kCmdRepeat, kCmdRepeat},
         {},
         28,
         1,
         {{0, 7, 3, 0}}},
        {"a repeat section in the lower strip",
         Then(Then(Times(10, K::Down), {K::Menu}), {K::End, K::Menu}),
         {kCmdRepeat, kCmdRepeat},
         {},
         28,
         11,
         {{8, 15, 3, 0}}},
        {"made and removed",
         Then(Then(Times(4, K::Right), {K::Menu}), Then(Times(8, K::Right), {K::Menu, K::Menu})),
         {kCmdRepeat, kCmdRepeat, kCmdRemoveRepeat},
         {},
         13,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewRig rig;
        rig.doc.m_beatsPerBar = c.beats;
        // The columns left over when the grid is cut into whole bars: 28 % 5 = 3, so with five
        // beats End stops at column 25; with four beats nothing is left over.
        rig.doc.m_unwantedColumns = kColumns % c.beats;
        rig.host.menuAnswers.assign(c.menuAnswers.begin(), c.menuAnswers.end());
        // Answers the repeat dialog with a count of 3, which is the third number in the expected
        // entries.
        rig.host.dialogScript = [](CRepeatDlg& dialog) { dialog.OnOK("3"); };
        rig.view.OnDraw();
        for (K key : c.keys) {
            // A key counts as handled even when it changes nothing, such as Up in the first row or
            // Toggle in the gap band.
            EXPECT_TRUE(rig.view.OnKeyDown(key));
        }
        EXPECT_EQ(SelectedBoxes(rig.doc), c.boxes);
        EXPECT_EQ(rig.view.FocusColumn(), c.focusColumn);
        EXPECT_EQ(rig.view.FocusRow(), c.focusRow);
        EXPECT_EQ(std::vector<RepeatEntry>(rig.doc.m_repeats.begin(), rig.doc.m_repeats.end()),
                  c.repeats);
        // The host uses up one answer per menu, so a leftover means that a Menu key opened
        // nothing.
        EXPECT_EQ(rig.host.menuAnswers.size(), 0u) << "a menu expected was not shown";
        // Focus column 6 lies in the bar of columns 5 to 8, hence the stop at column 8 below.
        if (c.stopRow != kNoStopPoint) {
            EXPECT_TRUE(rig.doc.m_endPointSet);
            EXPECT_EQ(rig.doc.m_stopPointRow, c.stopRow);
            EXPECT_EQ(rig.doc.m_stopPointColumn, 8);  // the end of the focus cell's bar
        } else {
            EXPECT_FALSE(rig.doc.m_endPointSet);
        }
    }
}

// The single note expected also shows that moving the focus is silent: Right sends nothing, and
// Toggle sounds the lane's note 36 at velocity 126.
TEST(Keyboard, ToggleSoundsAndLocksLikeAClick) {
    ViewRig rig;
    rig.view.OnKeyDown(K::Right);
    rig.view.OnKeyDown(K::Toggle);
    EXPECT_EQ(rig.sink.Notes(), (std::vector<std::pair<int, int>>{{36, 126}}));
    EXPECT_TRUE(rig.doc.IsModified());
    EXPECT_EQ(rig.doc.m_barLengthUnlocked, 0);
    EXPECT_EQ(rig.view.LastEditName(), "Select Box");
    rig.view.OnKeyDown(K::Toggle);
    EXPECT_EQ(rig.view.LastEditName(), "Clear Box");

    // While playing a key changes no box, as a click does not.
    rig.view.OnPlay();
    // The box was cleared by the second Toggle, so it must still be 0 after this one.
    rig.view.OnKeyDown(K::Toggle);
    EXPECT_EQ(rig.doc.Box(1, 2), 0);
}

TEST(Keyboard, MenuKeyOpensAtTheCellsCentreWithItsBarLineHovered) {
    ViewRig rig;
    rig.view.OnDraw();
    // Column 5's left edge is bar line 1; the menu opens at the cell's centre.
    for (int i = 0; i < 4; ++i) {
        rig.view.OnKeyDown(K::Right);
    }
    rig.view.OnKeyDown(K::Menu);
    ASSERT_EQ(rig.host.menus.size(), 1u);
    EXPECT_EQ(rig.host.menus[0].items[0].text, "Repeat");
    // Cells are 28 pixels wide, so 14 is the middle of one, and column 5 begins at 4 * kCell.
    EXPECT_EQ(rig.host.menus[0].screen, rig.Screen(4 * kCell + 14, 14));
    EXPECT_EQ(rig.view.m_hoveredLine, 1);
    // The hover colour is combined with the black bar line by NotXor, so a hovered line can be
    // told from a plain one by a single pixel.
    EXPECT_EQ(rig.view.GetRaster().Pixel(4 * kCell, 100), test::NotXor(test::kHover, test::kBlack));

    // Column 6 has no bar line at its left edge: no menu, and the hover goes out.
    rig.view.OnKeyDown(K::Right);
    rig.view.OnKeyDown(K::Menu);
    // The count is still that of the first menu, so this key press added none.
    EXPECT_EQ(rig.host.menus.size(), 1u);
    EXPECT_EQ(rig.view.m_hoveredLine, kNone);
    EXPECT_EQ(rig.view.GetRaster().Pixel(4 * kCell, 100), test::kBlack);

    // In the gap band the stop-point menu comes first, as a right-click there gives.
    for (int i = 0; i < 8; ++i) {
        rig.view.OnKeyDown(K::Down);
    }
    rig.view.OnKeyDown(K::Menu);
    ASSERT_EQ(rig.host.menus.size(), 2u);
    EXPECT_EQ(rig.host.menus[1].items.size(), 2u);
    EXPECT_EQ(rig.host.menus[1].items[0].text, "Repeat till here");
}

TEST(Keyboard, KeyboardBarLineByColumn) {
    ViewRig rig;
    struct Case {
        int column;
        int row;
        int line;
    };
    // Four beats per bar, 7 bars per strip: the lower strip's lines are 8 to 15.
    const Case cases[] = {{1, 1, 0},
                          {2, 1, kNone},
                          {5, 1, 1},
                          {25, 1, 6},
                          {28, 1, 7},
                          {27, 1, kNone},
                          {1, 11, 8},
                          {28, 18, 15},
                          {5, 9, 9},  // the gap band's centre lies in
                                      // the lower half of the hit test
                          {5, 8, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(rig.view.KeyboardBarLine(c.column, c.row), c.line)
            << "column " << c.column << ", row " << c.row;
    }
}

TEST(Keyboard, FocusCellIsAnOverlayThatComesAndGoes) {
    ViewRig rig;
    rig.view.OnDraw();
    // Taken before the focus shows, as the picture that must come back exactly once it is hidden.
    const auto plain = Pixels(rig.view.GetRaster());
    rig.view.SetFocusVisible(true);
    const Raster& raster = rig.view.GetRaster();
    // A two-pixel black frame inside the first cell, the box place inside it untouched.
    EXPECT_EQ(raster.Pixel(2, 14), test::kBlack);
    EXPECT_EQ(raster.Pixel(3, 14), test::kBlack);
    EXPECT_EQ(raster.Pixel(25, 14), test::kBlack);
    EXPECT_EQ(raster.Pixel(14, 2), test::kBlack);
    EXPECT_EQ(raster.Pixel(14, 14), test::kWhite);
    EXPECT_EQ(raster.Pixel(4, 14), test::kWhite);
    EXPECT_FALSE(rig.host.shownRects.empty());

    // Moving it, selecting a box under it and repainting keep exactly one frame.
    rig.view.OnKeyDown(K::Right);
    EXPECT_EQ(raster.Pixel(2, 14), test::kWhite);
    EXPECT_EQ(raster.Pixel(kCell + 2, 14), test::kBlack);
    rig.view.OnKeyDown(K::Toggle);
    rig.view.OnDraw();
    EXPECT_EQ(raster.Pixel(kCell + 2, 14), test::kBlack);
    // Clears the box selected above; otherwise the final picture could not match the plain one.
    rig.view.OnKeyDown(K::Toggle);
    rig.view.SetFocusVisible(false);
    EXPECT_EQ(Pixels(raster), plain);
}

TEST(Keyboard, FocusFollowsClicksAndShrinkingBars) {
    ViewRig rig;
    // With 28-pixel cells, 300 / 28 is 10 whole cells, so the point lies in column 11 and row 11.
    // The grid ends at 28 * 28 = 784, which puts 790 outside and 770 in column 28.
    rig.view.FocusAt({300, 300});
    EXPECT_EQ(rig.view.FocusColumn(), 11);
    EXPECT_EQ(rig.view.FocusRow(), 11);
    rig.view.FocusAt({790, 10});  // right of the grid: no cell
    EXPECT_EQ(rig.view.FocusColumn(), 11);
    rig.view.FocusAt({770, 10});
    EXPECT_EQ(rig.view.FocusColumn(), 28);
    // Five beats per bar leave 25 columns: the next key finds the focus in the last.
    rig.view.OnMoreBeats();
    // The focus is pulled back to column 25 before the box is toggled, so the edit lands in a
    // column that is in use.
    rig.view.OnKeyDown(K::Toggle);
    EXPECT_EQ(rig.view.FocusColumn(), 25);
    EXPECT_EQ(rig.doc.Box(1, 25), 1);
}

TEST(Keyboard, CellNamesAndMarkers) {
    ViewRig rig;
    EXPECT_EQ(rig.view.CellName(5, 1), "Upper strip, Bass Drum1, beat 5");
    // Instruments are stored by lane from 0, and both strips share the lanes: row 13 is the third
    // row of the lower strip, thus index 2.
    rig.doc.m_instruments[2] = 14;
    EXPECT_EQ(rig.view.CellName(28, 13), "Lower strip, Snare Drum 1, beat 28");
    rig.doc.m_instruments[0] = 99;  // only a file brings one like this
    EXPECT_EQ(rig.view.CellName(1, 1), "Upper strip, no instrument, beat 1");
    EXPECT_EQ(rig.view.CellDescription(4, 1), "");

    rig.doc.m_endPointSet = true;
    rig.doc.m_stopPointRow = 10;
    rig.doc.m_stopPointColumn = 8;
    rig.doc.AddRepeat(9, 10, 2);  // lower strip, bar lines at columns 4 and 8
    EXPECT_EQ(rig.view.CellDescription(8, 1), "");
    EXPECT_EQ(rig.view.CellDescription(8, 12),
              "end point after this beat; repeat section ends after this beat, 2 repeats");
    EXPECT_EQ(rig.view.CellDescription(5, 18), "repeat section starts before this beat");
    EXPECT_EQ(rig.view.CellDescription(4, 18), "repeat section starts after this beat");
    EXPECT_EQ(rig.view.GapCellName(8, 10), "Stop points, lower strip, beat 8, end point");
    EXPECT_EQ(rig.view.GapCellName(8, 9), "Stop points, upper strip, beat 8");
}

// SavesLike compares what a save would write, so counted passes and the bar length lock make no
// difference to it, but a repeat count does. A restore brings back the saved pattern while the
// live section keeps its counted passes.
TEST(PatternState, RestoresWhatASaveWritesAndKeepsPlaybackCounts) {
    ViewRig rig;
    rig.doc.AddRepeat(1, 2, 3);
    const PatternState before = CapturePattern(rig.doc);
    rig.doc.m_repeats.front().passes = 2;  // playback has counted
    EXPECT_TRUE(CapturePattern(rig.doc).SavesLike(before));

    rig.view.OnLButtonUp({5, 5});
    rig.view.OnClearAll();
    rig.doc.m_tempo = 20;
    rig.doc.m_volumes[3] = 50.4;
    EXPECT_FALSE(CapturePattern(rig.doc).SavesLike(before));
    rig.doc.AddRepeat(1, 2, 3);
    rig.doc.m_repeats.front().passes = 2;
    RestorePattern(rig.doc, before);
    EXPECT_TRUE(CapturePattern(rig.doc).SavesLike(before));
    // SavesLike ignores the lock, so its return needs a check of its own.
    EXPECT_EQ(rig.doc.m_barLengthUnlocked, before.barLengthUnlocked);
    EXPECT_EQ(rig.doc.m_repeats.front().passes, 2);

    // The lock alone is no change a save writes.
    PatternState locked = before;
    locked.barLengthUnlocked = !before.barLengthUnlocked;
    EXPECT_TRUE(locked.SavesLike(before));
    // The lock is still flipped here, but the check above showed that it does not matter, so the
    // difference comes from the count going from 3 to 4.
    locked.repeats.front().count = 4;
    EXPECT_FALSE(locked.SavesLike(before));
}

TEST(PatternState, ViewShowsTheReplacedPattern) {
    ViewRig rig;
    rig.view.OnDraw();
    const PatternState empty = CapturePattern(rig.doc);
    const auto plain = Pixels(rig.view.GetRaster());
    rig.view.OnMoreBeats();
    rig.view.OnLButtonUp({5, 5});
    // Stands for a repeat section whose first bar line is picked and whose second is not; line
    // numbers may mean something else in the new pattern, so the pick must be dropped.
    rig.view.m_firstPickLine = 2;
    RestorePattern(rig.doc, empty);
    // RestorePattern is given just the document. This call brings the view in step: it forgets the
    // pick and sends the beats per bar to the host again, before the next draw.
    rig.view.OnPatternReplaced();
    EXPECT_EQ(rig.view.m_firstPickLine, kNone);
    EXPECT_EQ(rig.host.beatsPerBarTexts.back(), "4");
    rig.view.OnDraw();
    EXPECT_EQ(Pixels(rig.view.GetRaster()), plain);
}

}  // namespace
}  // namespace brevanta
