/*
 * Drives the pattern view the way a user does, with clicks, pointer moves, context menus and the
 * repeat dialog, and checks the document, the notes sent, the menus shown and the painted pixels
 * afterwards. Tests that touch the view build a fresh ViewRig, which ties together the document,
 * the view, a recording sink and a scripted host. Menu answers and dialog scripts must be in place
 * before the event that opens the menu or dialog. Many tests copy the pixels after OnDraw and
 * later compare against that copy, which shows that incremental drawing undoes itself exactly. The
 * last tests exercise the dialog's count box and its integer parser without a view.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "PixelCheck.h"
#include "RepeatDlg.h"
#include "ViewFixture.h"

namespace brevanta {
namespace {

using test::FakeEditBox;
using test::kBlack;
using test::kBoxFill;
using test::kEndPointFill;
using test::kHighlight;
using test::kHover;
using test::kRepeatPointFill;
using test::NotXor;
using test::Pixels;
using test::ViewRig;

// Cannot be mistaken for typed input, because DialogUser compares each answer with it before
// typing anything.
const std::string kCancel = "<cancel>";

// Keeps the two fields in step: the columns left over after the last whole bar are unwanted. With
// 28 columns, 5 beats leave 28 % 5 = 3, so column 25 is the last used one, and 3 beats leave 1, so
// column 27 is. Setting the beats alone would leave the old remainder behind.
void SetBeats(CBrevantaDoc& doc, int beats) {
    doc.m_beatsPerBar = beats;
    doc.m_unwantedColumns = kColumns % beats;
}

// The user points at (x, y) and presses the right button; the menus shown are answered
// in order with the commands given (none once they run out).
void RightClick(ViewRig& rig, int x, int y, std::vector<int> answers = {}) {
    // The move has to come first, since the bar line menus depend on the line hovered at that
    // moment. It takes view coordinates, while OnContextMenu takes screen coordinates, hence the
    // conversion below.
    rig.view.OnMouseMove({x, y});
    // Replaces whatever an earlier click left unused, so old answers cannot leak into this one.
    rig.host.menuAnswers.assign(answers.begin(), answers.end());
    rig.view.OnContextMenu(rig.Screen(x, y));
}

// Answers the repeat dialog like a user: each text is typed into the count box and
// confirmed with Okay until one is accepted; kCancel presses Cancel. The box's first
// text of every showing is kept in initialTexts.
struct DialogUser {
    explicit DialogUser(std::vector<std::string> texts) : answers(std::move(texts)) {}

    std::vector<std::string> answers;
    std::vector<std::string> initialTexts;
    // Carries on across showings of the dialog: the second dialog takes up the answers where the
    // first one stopped.
    std::size_t next = 0;

    // The script holds a pointer to this object, so the user must stay alive and in place for as
    // long as the rig may run dialogs.
    void Attach(ViewRig& rig) {
        rig.host.dialogScript = [this](CRepeatDlg& dialog) {
            FakeEditBox box;
            box.onChange = [&dialog](FakeEditBox& b) { dialog.OnEditChange(b); };
            // The first text is assigned and not typed, so it stands for what the dialog shows
            // before the user does anything.
            box.text = dialog.OnInitDialog();
            initialTexts.push_back(box.text);
            // When the answers run out the script simply returns, with neither Okay accepted nor
            // Cancel pressed.
            while (next < answers.size()) {
                const std::string& answer = answers[next++];
                if (answer == kCancel) {
                    dialog.OnCancel();
                    return;
                }
                box.Type(answer, answer.size());
                // OnOK gets the text as the change handler left it, which may be shorter than the
                // answer. A false result means the dialog stays open, so the loop goes on to the
                // next answer.
                if (dialog.OnOK(box.Text())) {
                    return;
                }
            }
        };
    }
};

// Makes a repeat section between two bar lines through the menus, the way a user does.
void MakeRepeat(ViewRig& rig, Point first, Point second) {
    // The first command stores the pick; the second, on another line, opens the dialog. A dialog
    // script must therefore be attached beforehand if the dialog is to be answered.
    RightClick(rig, first.x, first.y, {kCmdRepeat});
    RightClick(rig, second.x, second.y, {kCmdRepeat});
}

// Clicks each box twice. Boxes are 28 pixels wide and high and counted from 1, so (300, 300) gives
// 300 / 28 = 10, which is column 11 and row 11.
TEST(Click, SelectsSoundsAndClears) {
    struct Case {
        int x;
        int y;
        int row;
        int column;
        int note;  // of the lane's slot in a new document
        int beats = 4;
    };
    const Case cases[] = {
        {5, 5, 1, 1, 36},          {300, 300, 11, 11, 36},   {110, 10, 1, 4, 36},
        {755, 503, 18, 27, 38},    {770, 10, 1, 28, 36},  // the last used column of each bar length
        {686, 300, 11, 25, 36, 5}, {742, 490, 18, 27, 38, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.beats << " beats, (" << c.x << ", " << c.y << ")");
        ViewRig rig;
        SetBeats(rig.doc, c.beats);
        rig.view.OnDraw();
        // A copy, needed because the raster itself changes with the clicks that follow.
        const auto plain = Pixels(rig.view.GetRaster());
        rig.view.OnLButtonUp({c.x, c.y});
        EXPECT_EQ(rig.doc.Box(c.row, c.column), 1);
        EXPECT_EQ(rig.sink.Notes(), (std::vector<std::pair<int, int>>{{c.note, 126}}));
        EXPECT_TRUE(rig.doc.IsModified());
        EXPECT_EQ(rig.doc.m_barLengthUnlocked, 0);
        // Samples a point inside the box: for column 1 and row 1 that is (14, 16).
        EXPECT_EQ(rig.view.GetRaster().Pixel(kCell * c.column - 14, kCell * c.row - 12), kBoxFill);

        rig.view.OnLButtonUp({c.x, c.y});
        EXPECT_EQ(rig.doc.Box(c.row, c.column), 0);
        // The count is still 1 after the second click: clearing a box makes no sound.
        EXPECT_EQ(rig.sink.sent.size(), 1u);
        EXPECT_EQ(Pixels(rig.view.GetRaster()), plain);
    }
}

// Rows 1 and 11 both start at lane 0, so rows 3 and 13 share slot 2 and must sound alike. The
// volume 99.9 is cut to 99, not rounded to 100.
TEST(Click, SoundsTheLanesSlotAtItsVolumeCutDown) {
    ViewRig rig;
    rig.doc.m_instruments[2] = 14;  // Snare Drum 1
    rig.doc.m_volumes[2] = 99.9;
    rig.view.OnLButtonUp({40, 70});   // row 3, lane 2 of the upper strip
    rig.view.OnLButtonUp({40, 350});  // row 13, lane 2 of the lower strip
    EXPECT_EQ(rig.sink.Notes(), (std::vector<std::pair<int, int>>{{38, 99}, {38, 99}}));
}

// A click on a bar line, an unwanted column or outside the view leaves the document alone. One in
// the gap band or below the strips sets no box either, yet still marks the document modified and
// locks the bar length.
TEST(Click, OffTheBoxesChangesNothingOrOnlyLocks) {
    struct Case {
        int beats;
        int x;
        int y;
        bool locks;  // marks modified and locks the bar length
    };
    const Case cases[] = {
        {4, 111, 10, false}, {4, 112, 10, false}, {4, 113, 10, false},  // bar line 1
        {4, 0, 300, false},                                             // bar line 8
        {5, 710, 10, false},                                            // unwanted column
        {4, -5, 10, false},  {4, 10, -40, false},                       // outside the view
        {4, 50, 230, true},  {4, 50, 270, true},  {4, 50, 600, true},   // gap band, below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.beats << " beats, (" << c.x << ", " << c.y << ")");
        ViewRig rig;
        SetBeats(rig.doc, c.beats);
        rig.view.OnDraw();
        const auto plain = Pixels(rig.view.GetRaster());
        rig.view.OnLButtonUp({c.x, c.y});
        EXPECT_EQ(rig.doc.m_boxes, BoxGrid{});
        EXPECT_TRUE(rig.sink.sent.empty());
        EXPECT_EQ(rig.doc.IsModified(), c.locks);
        EXPECT_EQ(rig.doc.m_barLengthUnlocked, c.locks ? 0 : 1);
        EXPECT_EQ(Pixels(rig.view.GetRaster()), plain);
    }
}

// The pick is dropped before the playing and paused states stop the click, so a box position such
// as (5, 5) still clears it but sets nothing.
TEST(Click, WhilePlayingOrPausedOnlyDropsTheFirstPick) {
    for (bool paused : {false, true}) {
        ViewRig rig;
        rig.view.m_playing = !paused;
        rig.view.m_paused = paused;
        rig.view.m_firstPickLine = 3;
        rig.view.OnLButtonUp({5, 5});
        EXPECT_EQ(rig.view.m_firstPickLine, kNone);
        EXPECT_EQ(rig.doc.Box(1, 1), 0);
        EXPECT_FALSE(rig.doc.IsModified());
        EXPECT_EQ(rig.doc.m_barLengthUnlocked, 1);
    }
}

// A box may hold a value other than 0 and 1. The click treats any such value as set, so 2 goes to
// 0 without a note, and its picture must be erased completely.
TEST(Click, OnAValueAFileBroughtClearsIt) {
    ViewRig rig;
    rig.view.OnDraw();
    const auto plain = Pixels(rig.view.GetRaster());
    rig.doc.Box(1, 1) = 2;
    rig.view.OnDraw();
    rig.view.OnLButtonUp({5, 5});
    EXPECT_EQ(rig.doc.Box(1, 1), 0);
    EXPECT_TRUE(rig.sink.sent.empty());
    EXPECT_EQ(Pixels(rig.view.GetRaster()), plain);
}

TEST(Hover, LightsTheBarLineUnderThePointerOnly) {
    ViewRig rig;
    rig.view.m_playing = true;  // hover works in every state
    rig.view.OnDraw();
    const Raster& raster = rig.view.GetRaster();
    const auto plain = Pixels(raster);
    // Hover is drawn by combining its colour with the pixels below, so drawing it a second time
    // restores them. The expected colour is therefore the mix with the black line, not the plain
    // hover colour.
    const std::uint32_t lit = NotXor(kHover, kBlack);

    rig.view.OnMouseMove({112, 10});
    EXPECT_EQ(rig.view.m_hoveredLine, 1);
    EXPECT_EQ(raster.Pixel(112, 100), lit);
    // Moving along the same line must not toggle it again, or the light would go out.
    rig.view.OnMouseMove({113, 50});  // still line 1
    EXPECT_EQ(raster.Pixel(112, 100), lit);
    rig.view.OnMouseMove({0, 300});
    EXPECT_EQ(rig.view.m_hoveredLine, 8);
    EXPECT_EQ(raster.Pixel(112, 100), kBlack);
    EXPECT_EQ(raster.Pixel(0, 300), lit);
    rig.view.OnMouseMove({200, 10});
    EXPECT_EQ(rig.view.m_hoveredLine, kNone);
    EXPECT_EQ(Pixels(raster), plain);

    // A repaint drops the hover; the next move lights afresh without erasing anything.
    rig.view.OnMouseMove({336, 10});
    rig.view.OnDraw();
    rig.view.OnMouseMove({336, 10});
    EXPECT_EQ(raster.Pixel(336, 100), lit);
}

TEST(ClearAll, EmptiesThePatternAndUnlocksTheBarLength) {
    // From a repeat point, and from an end point.
    for (bool endPoint : {false, true}) {
        SCOPED_TRACE(endPoint ? "end point" : "repeat point");
        ViewRig rig;
        for (int row = 1; row <= 19; ++row) {
            rig.doc.Box(row, 28) = 1;
        }
        // Row 19 and column 29 lie beyond what clearing may touch, so these values must survive.
        rig.doc.Box(19, 29) = 7;
        rig.doc.m_tempo = 90;
        rig.doc.m_instruments[0] = 5;
        rig.doc.m_repeatPointSet = !endPoint;
        rig.doc.m_endPointSet = endPoint;
        rig.doc.m_stopPointColumn = 8;
        rig.doc.m_stopPointRow = 9;
        rig.doc.AddRepeat(1, 3, 2);
        rig.doc.m_highlighted[1] = rig.doc.m_highlighted[3] = 1;
        // Starts locked, so that the unlocking checked below can be seen.
        rig.doc.m_barLengthUnlocked = 0;
        rig.view.m_firstPickLine = 5;

        rig.view.OnCommand(kCmdClearAll);
        for (int row = 1; row <= kStoredRows; ++row) {
            EXPECT_EQ(rig.doc.Box(row, 28), 0);
        }
        EXPECT_EQ(rig.doc.Box(19, 28), 1);
        EXPECT_EQ(rig.doc.Box(19, 29), 7);
        EXPECT_FALSE(rig.doc.m_repeatPointSet);
        EXPECT_FALSE(rig.doc.m_endPointSet);
        EXPECT_EQ(rig.doc.m_stopPointColumn, -34534);
        EXPECT_EQ(rig.doc.m_stopPointRow, -465756);
        // Clearing resets the marks to 0, whereas removing a single repeat leaves -5 in its two
        // marks.
        EXPECT_EQ(rig.doc.m_highlighted, (std::array<int, kMarks>{}));
        EXPECT_TRUE(rig.doc.m_repeats.empty());
        EXPECT_TRUE(rig.doc.IsModified());
        EXPECT_EQ(rig.doc.m_barLengthUnlocked, 1);
        EXPECT_EQ(rig.doc.m_tempo, 90);
        EXPECT_EQ(rig.doc.m_instruments[0], 5);
        // A pending first pick outlives the clearing, as do the tempo and the instruments.
        EXPECT_EQ(rig.view.m_firstPickLine, 5);
        // The view asks the host for one repaint and does not erase the pieces itself.
        EXPECT_EQ(rig.host.invalidations, 1);
    }
}

TEST(ClearAll, WhilePausedChangesNothing) {
    ViewRig rig;
    rig.view.m_paused = true;
    rig.doc.Box(1, 1) = 1;
    rig.view.OnClearAll();
    EXPECT_EQ(rig.doc.Box(1, 1), 1);
    EXPECT_FALSE(rig.doc.IsModified());
    EXPECT_EQ(rig.host.invalidations, 0);
}

// The point goes to the last column of the clicked bar, not to the clicked column: x = 150 is
// column 6, in the bar of columns 5 to 8, so column 8 is stored. While a point is set, the menu
// opens just on that point's own cell and offers its removal.
TEST(GapBandMenu, EndItHereAndRemoveEndPoint) {
    ViewRig rig;
    rig.view.OnDraw();
    const auto plain = Pixels(rig.view.GetRaster());
    rig.view.m_firstPickLine = 2;

    RightClick(rig, 150, 230, {kCmdEndItHere});
    ASSERT_EQ(rig.host.menus.size(), 1u);
    const auto& menu = rig.host.menus[0];
    EXPECT_EQ(menu.items.size(), 2u);
    EXPECT_EQ(menu.items[0].command, kCmdRepeatTillHere);
    EXPECT_EQ(menu.items[0].text, "Repeat till here");
    EXPECT_EQ(menu.items[1].command, kCmdEndItHere);
    EXPECT_EQ(menu.items[1].text, "End it here");
    EXPECT_EQ(menu.screen, rig.Screen(150, 230));
    EXPECT_EQ(menu.corner, MenuCorner::TopLeft);
    EXPECT_TRUE(rig.doc.m_endPointSet);
    EXPECT_EQ(rig.doc.m_stopPointRow, 9);
    EXPECT_EQ(rig.doc.m_stopPointColumn, 8);
    EXPECT_TRUE(rig.doc.IsModified());
    EXPECT_EQ(rig.doc.m_barLengthUnlocked, 0);
    EXPECT_EQ(rig.view.m_firstPickLine, kNone);
    EXPECT_EQ(rig.view.m_menuPoint, (Point{150, 230}));
    // The rectangle is centred on (210, 240), which is 28 * 8 - 14 and 28 * 9 - 12, the mark's
    // place in column 8 of row 9.
    EXPECT_EQ(rig.host.shownRects.back(), (Rect{201, 233, 219, 247}));
    EXPECT_EQ(rig.view.GetRaster().Pixel(210, 240), kEndPointFill);

    RightClick(rig, 150, 230);  // column 6: not the point's cell
    RightClick(rig, 200, 260);  // row 10
    EXPECT_EQ(rig.host.menus.size(), 1u);

    // Reset by hand so that the checks below show that removing the point neither marks the
    // document modified nor locks the bar length.
    rig.doc.SetModifiedFlag(false);
    rig.doc.m_barLengthUnlocked = 1;
    RightClick(rig, 200, 230, {kCmdRemoveEndPoint});
    ASSERT_EQ(rig.host.menus.size(), 2u);
    EXPECT_EQ(rig.host.menus[1].items.size(), 1u);
    EXPECT_EQ(rig.host.menus[1].items[0].text, "Remove End Point");
    EXPECT_FALSE(rig.doc.m_endPointSet);
    EXPECT_EQ(rig.doc.m_stopPointColumn, -234324);
    EXPECT_EQ(rig.doc.m_stopPointRow, -234324);
    EXPECT_FALSE(rig.doc.IsModified());
    EXPECT_EQ(rig.doc.m_barLengthUnlocked, 1);
    rig.view.OnMouseMove({50, 50});
    EXPECT_EQ(Pixels(rig.view.GetRaster()), plain);
}

// With 3 beats, column 11 falls in the bar of columns 10 to 12, so the point lands in column 12.
// The second click at x = 320 is in that column too, which is why it reaches the removal menu.
TEST(GapBandMenu, RepeatTillHereOnTheLowerRowAndRemoveStopPoint) {
    ViewRig rig;
    SetBeats(rig.doc, 3);
    rig.view.OnDraw();
    const auto plain = Pixels(rig.view.GetRaster());
    RightClick(rig, 300, 270, {kCmdRepeatTillHere});  // column 11, row 10
    EXPECT_TRUE(rig.doc.m_repeatPointSet);
    EXPECT_FALSE(rig.doc.m_endPointSet);
    EXPECT_EQ(rig.doc.m_stopPointRow, 10);
    EXPECT_EQ(rig.doc.m_stopPointColumn, 12);
    EXPECT_EQ(rig.view.GetRaster().Pixel(28 * 12 - 14, 28 * 10 - 12), kRepeatPointFill);

    RightClick(rig, 320, 270, {kCmdRemoveStopPoint});
    ASSERT_EQ(rig.host.menus.size(), 2u);
    EXPECT_EQ(rig.host.menus[1].items[0].text, "Remove Stop Point");
    EXPECT_FALSE(rig.doc.m_repeatPointSet);
    rig.view.OnMouseMove({50, 50});
    EXPECT_EQ(Pixels(rig.view.GetRaster()), plain);
}

TEST(GapBandMenu, WhereItOpens) {
    {
        ViewRig rig;  // an unwanted column with 5 beats per bar
        SetBeats(rig.doc, 5);
        RightClick(rig, 720, 230);
        EXPECT_TRUE(rig.host.menus.empty());
    }
    {
        ViewRig rig;  // playing does not matter
        rig.view.m_playing = true;
        RightClick(rig, 150, 230);
        EXPECT_EQ(rig.host.menus.size(), 1u);
        EXPECT_FALSE(rig.doc.IsModified());  // dismissed: nothing chosen
    }
    {
        ViewRig rig;  // the strips have no gap band menu
        RightClick(rig, 150, 200);
        RightClick(rig, 150, 290);
        EXPECT_TRUE(rig.host.menus.empty());
    }
}

// The lines are stored in ascending order whichever was picked first, and the new section goes in
// front of the one already there.
TEST(Repeat, TwoPicksAndOkayStoreTheSectionInEitherOrder) {
    for (bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "line 3 first" : "line 1 first");
        ViewRig rig;
        DialogUser user{{"2"}};
        user.Attach(rig);
        rig.doc.AddRepeat(9, 10, 1);
        rig.doc.m_highlighted[9] = rig.doc.m_highlighted[10] = 1;
        rig.view.OnDraw();
        const Point one{112, 100};
        const Point three{336, 100};
        const Point first = backwards ? three : one;
        const Point second = backwards ? one : three;

        rig.view.OnMouseMove(first);
        // Taken with the pointer already on the line, so the later comparison isolates what the
        // pick itself draws.
        const auto hovered = Pixels(rig.view.GetRaster());
        RightClick(rig, first.x, first.y, {kCmdRepeat});
        ASSERT_EQ(rig.host.menus.size(), 1u);
        EXPECT_EQ(rig.host.menus[0].items[0].text, "Repeat");
        EXPECT_EQ(rig.host.menus[0].corner, MenuCorner::TopRight);
        EXPECT_EQ(rig.host.menus[0].screen, rig.Screen(first.x, first.y));
        EXPECT_EQ(rig.view.m_firstPickLine, backwards ? 3 : 1);
        EXPECT_EQ(Pixels(rig.view.GetRaster()), hovered);  // a first pick draws nothing
        EXPECT_FALSE(rig.doc.IsModified());

        RightClick(rig, second.x, second.y, {kCmdRepeat});
        EXPECT_EQ(user.initialTexts, (std::vector<std::string>{"0"}));
        ASSERT_EQ(rig.doc.m_repeats.size(), 2u);
        EXPECT_EQ(rig.doc.m_repeats.front(), (RepeatEntry{1, 3, 2, 0}));
        EXPECT_EQ(rig.doc.m_highlighted[1], 1);
        EXPECT_EQ(rig.doc.m_highlighted[3], 1);
        EXPECT_TRUE(rig.doc.IsModified());
        EXPECT_EQ(rig.doc.m_barLengthUnlocked, 0);
        EXPECT_EQ(rig.view.m_firstPickLine, kNone);
        // Takes the pointer off the bar lines, since hover would otherwise be mixed into the
        // highlight colours read below.
        rig.view.OnMouseMove({50, 50});
        EXPECT_EQ(rig.view.GetRaster().Pixel(112, 100), NotXor(kHighlight, kBlack));
        EXPECT_EQ(rig.view.GetRaster().Pixel(336, 100), NotXor(kHighlight, kBlack));
        EXPECT_EQ(rig.view.GetRaster().Pixel(224, 100), kBlack);
    }
}

// The accepted 7 becomes the first text of the next dialogs, and the cancelled one does not change
// it. A count of 0 is accepted as well.
TEST(Repeat, CancelTakesTheHighlightBackAndTheCountIsKept) {
    ViewRig rig;
    DialogUser user{{"7", kCancel, "0"}};
    user.Attach(rig);
    rig.view.OnDraw();
    const auto plain = Pixels(rig.view.GetRaster());

    MakeRepeat(rig, {112, 100}, {336, 100});
    ASSERT_EQ(rig.doc.m_repeats.size(), 1u);
    EXPECT_EQ(rig.doc.m_repeats[0].count, 7);

    // Cleared so that the modified flag seen below can come from the cancelled attempt alone: even
    // without a stored section it marks the document and locks the bar length.
    rig.doc.SetModifiedFlag(false);
    MakeRepeat(rig, {448, 400}, {672, 400});  // lines 12 and 14
    EXPECT_EQ(rig.doc.m_repeats.size(), 1u);
    EXPECT_EQ(rig.doc.m_highlighted[12], -5);
    EXPECT_EQ(rig.doc.m_highlighted[14], -5);
    EXPECT_TRUE(rig.doc.IsModified());
    EXPECT_EQ(rig.doc.m_barLengthUnlocked, 0);

    MakeRepeat(rig, {560, 100}, {672, 100});  // lines 5 and 6, count 0
    EXPECT_EQ(user.initialTexts, (std::vector<std::string>{"0", "7", "7"}));
    EXPECT_EQ(rig.doc.m_repeats.front(), (RepeatEntry{5, 6, 0, 0}));

    // Only the lines of the stored sections are still drawn.
    rig.view.OnMouseMove({50, 50});
    for (int line : {1, 3, 5, 6}) {
        rig.view.ToggleHighlightLine(line);
    }
    EXPECT_EQ(Pixels(rig.view.GetRaster()), plain);
}

TEST(Repeat, OkayWithAnEmptyBoxSaysSoAndKeepsTheDialogOpen) {
    ViewRig rig;
    // Starts at a value the check cannot accept, so the test fails if the script never runs.
    std::size_t storedAfterRefusal = 99;
    rig.host.dialogScript = [&](CRepeatDlg& dialog) {
        EXPECT_FALSE(dialog.OnOK(""));
        storedAfterRefusal = rig.doc.m_repeats.size();
        EXPECT_TRUE(dialog.OnOK("3"));
    };
    MakeRepeat(rig, {112, 100}, {336, 100});
    EXPECT_EQ(storedAfterRefusal, 0u);
    EXPECT_EQ(
        rig.host.messages,
        (std::vector<std::pair<std::string, std::string>>{{"Enter an integer.", "Brevanta"}}));
    ASSERT_EQ(rig.doc.m_repeats.size(), 1u);
    EXPECT_EQ(rig.doc.m_repeats[0].count, 3);
}

// An ending without Okay counts as Cancel, so the highlight drawn for the new section has to be
// taken back here as well.
TEST(Repeat, HostThatClosesTheDialogOtherwiseCancelsIt) {
    ViewRig rig;  // no dialog script: the dialog ends without Okay or Cancel
    rig.view.OnDraw();
    const auto plain = Pixels(rig.view.GetRaster());
    MakeRepeat(rig, {112, 100}, {336, 100});
    EXPECT_EQ(rig.host.dialogsRun, 1);
    EXPECT_TRUE(rig.doc.m_repeats.empty());
    EXPECT_EQ(rig.doc.m_highlighted[1], -5);
    rig.view.OnMouseMove({50, 50});
    EXPECT_EQ(Pixels(rig.view.GetRaster()), plain);
}

TEST(Repeat, TheTwoEndsOfTheStripsNeverPair) {
    ViewRig rig;
    MakeRepeat(rig, {784, 100}, {0, 300});  // line 7, then line 8
    EXPECT_EQ(rig.host.dialogsRun, 0);
    EXPECT_EQ(rig.view.m_firstPickLine, 8);
    EXPECT_EQ(rig.view.m_newRepeatFirst, kNone);
    EXPECT_EQ(rig.view.m_newRepeatSecond, kNone);
    EXPECT_FALSE(rig.doc.IsModified());
}

TEST(Repeat, WhereNoRepeatMenuOpens) {
    {
        ViewRig rig;  // line 8 marked: line 7 is refused
        rig.doc.m_highlighted[8] = 1;
        RightClick(rig, 784, 100);
        EXPECT_TRUE(rig.host.menus.empty());
    }
    {
        ViewRig rig;  // line 7 marked: line 8 is refused
        rig.doc.m_highlighted[7] = 1;
        RightClick(rig, 1, 300);
        EXPECT_TRUE(rig.host.menus.empty());
    }
    {
        ViewRig rig;  // the first-picked line
        RightClick(rig, 224, 100, {kCmdRepeat});
        RightClick(rig, 224, 100);
        EXPECT_EQ(rig.host.menus.size(), 1u);
    }
    for (bool paused : {false, true}) {
        ViewRig rig;
        rig.doc.AddRepeat(1, 3, 1);
        rig.view.m_playing = !paused;
        rig.view.m_paused = paused;
        RightClick(rig, 112, 100);
        RightClick(rig, 224, 100);
        EXPECT_TRUE(rig.host.menus.empty());
    }
    {
        ViewRig rig;  // a bar line inside the gap band that ends no repeat
        RightClick(rig, 336, 270);
        EXPECT_EQ(rig.host.menus.size(), 1u);  // only the gap band menu
        EXPECT_EQ(rig.host.menus[0].items[0].command, kCmdRepeatTillHere);
    }
}

TEST(Repeat, GapBandPointOnALowerStripLineOffersBothMenusInTurn) {
    ViewRig rig;
    rig.doc.AddRepeat(9, 11, 1);
    rig.doc.m_highlighted[9] = rig.doc.m_highlighted[11] = 1;
    RightClick(rig, 112, 250, {0, kCmdRemoveRepeat});
    ASSERT_EQ(rig.host.menus.size(), 2u);
    EXPECT_EQ(rig.host.menus[0].items[0].command, kCmdRepeatTillHere);
    EXPECT_EQ(rig.host.menus[1].items[0].text, "Remove Repeat");
    EXPECT_EQ(rig.host.menus[1].corner, MenuCorner::TopLeft);
    EXPECT_EQ(rig.host.menus[1].screen, (Point{434, rig.Screen(112, 250).y}));
    EXPECT_TRUE(rig.doc.m_repeats.empty());
}

// The screen x is raised to at least 434: 548 stays as it is, 212 becomes 434. The y value is not
// changed.
TEST(Repeat, RemoveRepeatOpensNoFurtherLeftThanX434) {
    ViewRig rig;
    rig.doc.AddRepeat(1, 4, 1);
    RightClick(rig, 448, 100);  // screen x 548
    RightClick(rig, 112, 100);  // screen x 212
    ASSERT_EQ(rig.host.menus.size(), 2u);
    EXPECT_EQ(rig.host.menus[0].screen, rig.Screen(448, 100));
    EXPECT_EQ(rig.host.menus[1].screen, (Point{434, rig.Screen(112, 100).y}));
}

TEST(Repeat, RemoveRepeatErasesTheSection) {
    ViewRig rig;
    DialogUser user{{"1"}};
    user.Attach(rig);
    rig.view.OnDraw();
    const auto plain = Pixels(rig.view.GetRaster());
    MakeRepeat(rig, {112, 100}, {336, 100});
    // Both flags are reset to show what removal does on its own: it locks the bar length but
    // leaves the document unmodified. It also drops a pending pick, even one on an unrelated line.
    rig.doc.SetModifiedFlag(false);
    rig.doc.m_barLengthUnlocked = 1;
    rig.view.m_firstPickLine = 5;

    RightClick(rig, 336, 100, {kCmdRemoveRepeat});
    EXPECT_TRUE(rig.doc.m_repeats.empty());
    EXPECT_EQ(rig.doc.m_highlighted[1], -5);
    EXPECT_EQ(rig.doc.m_highlighted[3], -5);
    EXPECT_EQ(rig.view.m_firstPickLine, kNone);
    EXPECT_FALSE(rig.doc.IsModified());
    EXPECT_EQ(rig.doc.m_barLengthUnlocked, 0);
    rig.view.OnMouseMove({50, 50});
    EXPECT_EQ(Pixels(rig.view.GetRaster()), plain);
}

TEST(Repeat, WithoutABarLineUnderThePointerTheCommandsDoNothing) {
    ViewRig rig;
    // Its first end is no bar line. The removal command must not match this entry when no line is
    // hovered, nor may the Repeat command take the missing line as a second pick.
    rig.doc.AppendRepeat(-5, 2, 1);  // only a file brings such an entry
    rig.view.m_firstPickLine = 1;
    RightClick(rig, 50, 50);
    EXPECT_TRUE(rig.host.menus.empty());
    rig.view.OnCommand(kCmdRepeat);
    rig.view.OnCommand(kCmdRemoveRepeat);
    EXPECT_EQ(rig.view.m_firstPickLine, 1);
    EXPECT_EQ(rig.host.dialogsRun, 0);
    EXPECT_EQ(rig.doc.m_repeats.size(), 1u);
    EXPECT_FALSE(rig.doc.IsModified());
    EXPECT_EQ(rig.doc.m_barLengthUnlocked, 1);
}

TEST(Repeat, RemovingEntriesAFileBroughtKeepsPictureAndMarksTogether) {
    ViewRig rig;
    rig.doc.AppendRepeat(3, 25, 1);  // a line outside the marks
    rig.doc.AppendRepeat(5, 6, 1);   // marks left out by the file
    rig.doc.m_highlighted[3] = 1;
    rig.view.OnDraw();
    rig.view.OnMouseMove({50, 50});
    const auto before = Pixels(rig.view.GetRaster());
    const auto marks = rig.doc.m_highlighted;

    RightClick(rig, 336, 100, {kCmdRemoveRepeat});
    RightClick(rig, 672, 100, {kCmdRemoveRepeat});
    EXPECT_TRUE(rig.doc.m_repeats.empty());
    auto expected = marks;
    expected[3] = expected[5] = expected[6] = -5;
    EXPECT_EQ(rig.doc.m_highlighted, expected);
    rig.view.OnMouseMove({50, 50});
    // Puts back the highlight that the removal erased, so a match proves that nothing else was
    // drawn or erased.
    rig.view.ToggleHighlightLine(3);  // the only line that showed a highlight
    EXPECT_EQ(Pixels(rig.view.GetRaster()), before);
}

// The box keeps the longest leading run of digits whose value is at most 25 and cuts the rest: 26
// becomes 2, 999 becomes 9, and the very long run of ones stops at 11 because 111 is too large.
TEST(RepeatDialog, CountBoxKeepsToAWholeNumberUpTo25) {
    struct Case {
        std::string typed;
        std::string shown;
    };
    const Case cases[] = {
        {"26", "2"},  {"30", "3"}, {"25", "25"}, {"7x", "7"},
        {"x7", ""},   {"", ""},    {"0", "0"},   {"-4", ""},
        {"2.5", "2"}, {" 9", ""},  {"999", "9"}, {std::string(100000, '1') + "x", "11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.substr(0, 10));
        CRepeatDlg dialog;
        FakeEditBox box;
        box.onChange = [&dialog](FakeEditBox& b) { dialog.OnEditChange(b); };
        // The caret is put at the start, so a handler that needlessly rewrites good text would
        // show by moving it.
        box.Type(c.typed, 0);
        EXPECT_EQ(box.text, c.shown);
        if (c.shown == c.typed) {
            EXPECT_EQ(box.sets, 0);  // text and caret untouched
            EXPECT_EQ(box.caret, 0u);
        } else {
            EXPECT_EQ(box.sets, 1);
            EXPECT_EQ(box.caret, c.shown.size());
            // Setting the shortened text fires the change handler again from inside itself. That
            // inner call must find the text acceptable and leave it, or the two would never end.
            EXPECT_EQ(box.maxDepth, 2);  // the change handler ran once more, nested
        }
    }
}

// The whole text has to be a number: at most one sign, then digits, with no spaces or trailing
// characters. Leading zeros are fine, and a value too large for an int is refused. Negative
// numbers are read here, although the count box would not let them be typed.
TEST(RepeatDialog, OnlyWholeIntegersAreRead) {
    const std::pair<std::string, bool> cases[] = {
        {"", false},   {"+", false},   {"-", false},   {"+-1", false},         {" 1", false},
        {"1 ", false}, {"12a", false}, {"0x1", false}, {"99999999999", false}, {"0", true},
        {"25", true},  {"-3", true},   {"+7", true},   {"007", true},
    };
    for (const auto& [text, ok] : cases) {
        // A value that no case contains, so any write by a failed parse shows up; callers keep
        // their old value on failure.
        int value = -1234;
        EXPECT_EQ(ParseInteger(text, value), ok) << "'" << text << "'";
        if (!ok) {
            EXPECT_EQ(value, -1234);
        }
    }
    int value = 0;
    ASSERT_TRUE(ParseInteger("+7", value));
    EXPECT_EQ(value, 7);
}

}  // namespace
}  // namespace brevanta
