/*
 * Drives a view step by step and checks the columns it plays, the notes it sends, where passes
 * end, what it paints and when the bar length may change. A rig joins a document, a view, a host
 * and a sink; the cases set the document's fields directly, call OnPlay once and OnTimer for each
 * step, then compare the results with columns worked out by hand. The view holds the play position
 * and a waiting jump, while the document holds the sections' pass counters, so Stop clears the
 * first two and leaves the counters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "BrevantaView.h"
#include "PatternFile.h"
#include "PixelCheck.h"
#include "SequencerRig.h"
#include "TestUtil.h"
#include "ViewFixture.h"

namespace brevanta::test {
namespace {

using Position = std::pair<int, int>;  // strip, column
using Positions = std::vector<Position>;

// Columns first..last of one strip, in playing order.
Positions Cols(int strip, int first, int last) {
    // A strip is known by the row of its first lane: 1 for the upper, 11 for the lower. Both ends
    // count, so Cols(1, 5, 8) is four steps.
    Positions out;
    for (int c = first; c <= last; ++c) {
        out.emplace_back(strip, c);
    }
    return out;
}

// Joins two runs in playing order. The left one is taken by value, so the operands stay as they
// were and a run can be used again.
Positions operator+(Positions a, const Positions& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Plays n steps from Play and returns the play position after each.
Positions Play(ViewRig& rig, std::size_t n) {
    // While the rig is playing this starts nothing anew, and after a pause it resumes, so calls of
    // Play can be chained to cut one run into parts. Only after Stop or an end point does it begin
    // at column 1.
    rig.view.OnPlay();
    Positions out;
    for (std::size_t i = 0; i < n; ++i) {
        rig.view.OnTimer();
        // Read after the step, so a step that stops at the end point is recorded as (1, 0), not as
        // the column it sounded.
        out.emplace_back(rig.view.m_playStrip, rig.view.m_playColumn);
    }
    return out;
}

// Sets both fields together because the unwanted columns follow from the bar length: 5 beats leave
// 28 % 5 = 3 columns over, so 25 are used. It bypasses the commands and their lock, and does not
// touch the stop point or the sections.
void SetBeatsPerBar(CBrevantaDoc& doc, int beats) {
    doc.m_beatsPerBar = beats;
    doc.m_unwantedColumns = kColumns % beats;
}

// Row 9 puts the stop point in the upper strip and row 10 in the lower one. Exactly one of the two
// flags ends up set, whatever was set before.
void SetStopPoint(CBrevantaDoc& doc, int column, int row, bool repeat) {
    doc.m_stopPointColumn = column;
    doc.m_stopPointRow = row;
    doc.m_repeatPointSet = repeat;
    doc.m_endPointSet = !repeat;
}

bool SameRaster(const Raster& a, const Raster& b) {
    // The sizes are compared first, since std::equal takes the length from a alone and would read
    // past the end of a smaller b.
    return a.Width() == b.Width() && a.Height() == b.Height() &&
           std::equal(a.Data(), a.Data() + a.Width() * a.Height(), b.Data());
}

// The raster shows the repaint of the same pattern with only the play position lit.
void ExpectOnlyPlayPositionLit(ViewRig& rig) {
    // Only the pattern and the play position go into the fresh view. A column left lit by an
    // earlier step, or a box not restored under it, therefore shows up as a difference. The caller
    // must have drawn its own view before playing, or its raster lacks the pattern to compare.
    auto reference = std::make_unique<ViewRig>();
    reference->doc = rig.doc;
    reference->view.m_playColumn = rig.view.m_playColumn;
    reference->view.m_playStrip = rig.view.m_playStrip;
    reference->view.OnDraw();
    EXPECT_TRUE(SameRaster(rig.view.GetRaster(), reference->view.GetRaster()))
        << "strip " << rig.view.m_playStrip << " column " << rig.view.m_playColumn;
}

// The period shrinks as the tempo grows, down to 1 ms at 158 and 0 from 159. Tempos outside the
// useful range still give a result: the extremes end at 0 and INT_MAX rather than overflowing.
TEST(StepPeriod, FollowsTheTempoAndStaysRepresentable) {
    const std::vector<std::pair<int, int>> cases = {
        {1, 5679}, {10, 3464},   {20, 2000},   {40, 666},         {50, 384}, {60, 222},
        {70, 128}, {80, 74},     {90, 42},     {100, 24},         {158, 1},  {159, 0},
        {0, 6000}, {-20, 18000}, {INT_MAX, 0}, {INT_MIN, INT_MAX}};
    for (auto [tempo, period] : cases) {
        EXPECT_EQ(StepPeriodMs(tempo), period) << "tempo " << tempo;
    }
}

TEST(Playback, PlayStartsTheHostTimerAtTheStepPeriod) {
    // StepPeriodMs has already reached 0 at tempo 159, yet for 200 the host must be asked for 1
    // ms: Play never hands it a zero period.
    for (auto [tempo, period] : std::vector<std::pair<int, int>>{{70, 128}, {20, 2000}, {200, 1}}) {
        ViewRig rig;
        rig.doc.m_tempo = tempo;
        rig.view.OnPlay();
        EXPECT_TRUE(rig.view.m_playing);
        EXPECT_TRUE(rig.view.m_timerRunning);
        ASSERT_EQ(rig.host.timerPeriods, std::vector<int>{period}) << "tempo " << tempo;
        // The tempo is read when Play starts the timer, not later.
        rig.doc.m_tempo = 1;
        // Tempo 1 would mean 5679 ms, but a step must not start the timer again, so the list keeps
        // its single entry.
        rig.view.OnTimer();
        EXPECT_EQ(rig.host.timerPeriods.size(), 1u);
    }
}

TEST(Playback, EveryBarLengthPlaysBothStripsThenStartsOver) {
    for (int beats = 3; beats <= 10; ++beats) {
        ViewRig rig;
        SetBeatsPerBar(rig.doc, beats);
        // Columns that do not fill a bar are skipped: 3 beats use 27 of 28, so the upper strip
        // goes from column 27 straight to lower column 1. The two extra columns at the end of the
        // expected run show the wrap to the start.
        int used = kColumns - kColumns % beats;
        Positions expected = Cols(1, 1, used) + Cols(11, 1, used) + Cols(1, 1, 2);
        EXPECT_EQ(Play(rig, expected.size()), expected) << beats << " beats per bar";
    }
}

// Patterns and the columns they play from Play on.
struct RunCase {
    // Also the end of the test's name, so it must be unique in the list and hold only letters and
    // digits.
    const char* name;
    // A plain function pointer, so the lambdas in the list cannot capture anything.
    void (*setUp)(CBrevantaDoc&);
    // Its length is also the number of steps played, so a case must run past its last jump to show
    // where playing goes on.
    Positions expected;
};

class PlaybackRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(PlaybackRun, PlaysTheseColumns) {
    const RunCase& run = GetParam();
    ViewRig rig;
    run.setUp(rig.doc);
    // The whole pattern is painted before playing, so the comparison at the end judges what the
    // steps drew over it.
    rig.view.OnDraw();
    EXPECT_EQ(Play(rig, run.expected.size()), run.expected);
    ExpectOnlyPlayPositionLit(rig);
}

// The same columns with the steps on the sequencer thread, Pause and Play coming from another
// thread every few steps.
TEST_P(PlaybackRun, PlaysTheseColumnsOnTheSequencerThread) {
    const RunCase& run = GetParam();
    ThreadRig rig;
    rig.Gui([&] {
        run.setUp(rig.doc);
        rig.view.OnPlay();
    });
    for (std::size_t step = 1; step <= run.expected.size(); ++step) {
        ASSERT_TRUE(rig.Step());
        // Pausing every five steps also hits the moment when a jump is waiting:
        // NegativeCountRepeatsForEver plays column 8 at step 20, and step 21 must still be column
        // 5.
        if (step % 5 == 0) {
            rig.Gui([&] {
                rig.view.OnPause();
                rig.view.OnPlay();
            });
        }
    }
    rig.Gui([&] { rig.view.OnStop(); });
    EXPECT_EQ(rig.positions, run.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, PlaybackRun,
    ::testing::Values(
        RunCase{"RepeatPointUpper",
                [](CBrevantaDoc& d) { SetStopPoint(d, 8, 9, true); },
                Cols(1, 1, 8) + Cols(1, 1, 8) + Cols(1, 1, 3)},
        RunCase{"RepeatPointLower",
                [](CBrevantaDoc& d) { SetStopPoint(d, 12, 10, true); },
                Cols(1, 1, 28) + Cols(11, 1, 12) + Cols(1, 1, 28) + Cols(11, 1, 2)},
        RunCase{"SectionOneToTwoTwice",
                [](CBrevantaDoc& d) { d.AddRepeat(1, 2, 2); },
                Cols(1, 1, 8) + Cols(1, 5, 8) + Cols(1, 5, 8) + Cols(1, 9, 10)},
        RunCase{"SectionAcrossTheStripEnd",
                [](CBrevantaDoc& d) { d.AddRepeat(7, 10, 1); },
                Cols(1, 1, 28) + Cols(11, 1, 8) + Cols(11, 1, 8) + Cols(11, 9, 10)},
        RunCase{"SectionInTheLowerStrip",
                [](CBrevantaDoc& d) { d.AddRepeat(9, 10, 1); },
                Cols(1, 1, 28) + Cols(11, 1, 8) + Cols(11, 5, 8) + Cols(11, 9, 10)},
        RunCase{"SectionFromTheUpperStripEnd",
                [](CBrevantaDoc& d) { d.AddRepeat(7, 9, 1); },
                Cols(1, 1, 28) + Cols(11, 1, 4) + Cols(11, 1, 4) + Cols(11, 5, 6)},
        RunCase{"SectionWithThreeBeats",
                [](CBrevantaDoc& d) {
                    SetBeatsPerBar(d, 3);
                    d.AddRepeat(11, 12, 1);  // lower strip, N = 9
                },
                Cols(1, 1, 27) + Cols(11, 1, 6) + Cols(11, 4, 6) + Cols(11, 7, 8)},
        RunCase{"CountZeroNeverJumps",
                [](CBrevantaDoc& d) { d.AddRepeat(1, 2, 0); },
                Cols(1, 1, 12)},
        RunCase{"NegativeCountRepeatsForEver",
                [](CBrevantaDoc& d) { d.AppendRepeat(1, 2, -1); },
                Cols(1, 1, 8) + Cols(1, 5, 8) + Cols(1, 5, 8) + Cols(1, 5, 8) + Cols(1, 5, 8)},
        RunCase{"FirstEntryForALineWins",
                [](CBrevantaDoc& d) {
                    d.AppendRepeat(0, 2, 1);
                    d.AppendRepeat(1, 2, 5);
                },
                Cols(1, 1, 8) + Cols(1, 1, 8) + Cols(1, 9, 9)},
        // Bar lines that only a file brings: a far line wraps at once, a negative one
        // keeps the column, and neither overflows.
        RunCase{"FromLineFarBeyondTheLowerStrip",
                [](CBrevantaDoc& d) { d.AppendRepeat(INT_MAX, 2, 1); },
                Cols(1, 1, 8) + Cols(1, 1, 2)},
        RunCase{"FromLineAtTheLowerStripStart",
                [](CBrevantaDoc& d) { d.AppendRepeat(8, 12, 1); },
                Cols(1, 1, 28) + Cols(11, 1, 16) + Cols(11, 1, 2)},
        RunCase{"NegativeFromLine",
                [](CBrevantaDoc& d) { d.AppendRepeat(INT_MIN, 2, 1); },
                Cols(1, 1, 10)},
        RunCase{"PassCounterAtItsLimit",
                [](CBrevantaDoc& d) {
                    d.AppendRepeat(1, 2, -1);
                    // Adding one to this counter would overflow an int, which is undefined
                    // behaviour, yet an endless section has to go on jumping.
                    d.m_repeats.front().passes = INT_MAX;
                },
                Cols(1, 1, 8) + Cols(1, 5, 8) + Cols(1, 5, 8)}),
    [](const ::testing::TestParamInfo<RunCase>& param) { return std::string(param.param.name); });

// Patterns and the steps (from 1) at which a pass ends, within a number of steps.
struct PassCase {
    const char* name;
    void (*setUp)(CBrevantaDoc&);
    // An upper bound: the loop ends sooner if playback stops.
    int steps;
    std::vector<int> newPassAt;  // the step that plays the first column of the next pass
    int endedAt;                 // the step that stops at the end point; 0 for none
};

class PassEnds : public ::testing::TestWithParam<PassCase> {};

TEST_P(PassEnds, WhereTheStepperSaysSo) {
    const PassCase& c = GetParam();
    ViewRig rig;
    c.setUp(rig.doc);
    rig.view.OnPlay();
    std::vector<int> newPassAt;
    int endedAt = 0;
    // The EndPoint case allows 100 steps but leaves the loop after 40, when the view is no longer
    // playing.
    for (int step = 1; step <= c.steps && rig.view.m_playing; ++step) {
        StepOutcome outcome = rig.view.OnTimer();
        if (outcome.newPass) {
            newPassAt.push_back(step);
            EXPECT_EQ(Position(rig.view.m_playStrip, rig.view.m_playColumn), Position(1, 1));
        }
        if (outcome.ended) {
            endedAt = step;
        }
    }
    EXPECT_EQ(newPassAt, c.newPassAt);
    EXPECT_EQ(endedAt, c.endedAt);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, PassEnds,
    ::testing::Values(
        PassCase{"BothStrips", [](CBrevantaDoc&) {}, 120, {57, 113}, 0},
        PassCase{
            "RepeatPoint", [](CBrevantaDoc& d) { SetStopPoint(d, 8, 9, true); }, 20, {9, 17}, 0},
        // Only a file puts the repeat point on column 0, where every pass starts anyway.
        PassCase{"RepeatPointOnColumnZero",
                 [](CBrevantaDoc& d) { SetStopPoint(d, 0, 9, true); },
                 60,
                 {57},
                 0},
        // A section's jump back to column 1 is inside the pass: 4 + 4 + 24 + 28 steps.
        PassCase{"SectionFromTheFirstLine",
                 [](CBrevantaDoc& d) { d.AddRepeat(0, 1, 1); },
                 125,
                 {61, 121},
                 0},
        PassCase{"SectionFromTheLowerStripBackToTheStart",
                 [](CBrevantaDoc& d) { d.AddRepeat(0, 9, 1); },
                 90,
                 {89},
                 0},
        // A jump beyond the lower strip (a file's line) wraps as the lower strip's end does.
        PassCase{"SectionFromALineBeyondTheLowerStrip",
                 [](CBrevantaDoc& d) { d.AppendRepeat(INT_MAX, 2, 1); },
                 12,
                 {9},
                 0},
        PassCase{"EndPoint", [](CBrevantaDoc& d) { SetStopPoint(d, 12, 10, false); }, 100, {}, 40}),
    [](const ::testing::TestParamInfo<PassCase>& param) { return std::string(param.param.name); });

// A window whose sound comes later shows each step's column when that step is heard: the
// step only says which column it lit, and its own column is drawn then, though later steps
// ran meanwhile. What it shows is what the steps would have drawn at once; Stop shows at once.
TEST(Playback, AColumnShownLaterIsDrawnWhenItsStepIsHeard) {
    // Probes one pixel per column, 28 pixels apart: x is 14 for column 1 and 42 for column 2.
    const auto shows = [](CBrevantaView& view, int column) {
        return view.GetRaster().Pixel(28 * column - 14, 100) == kPlayFill;
    };
    // Two views play the same pattern: one holds its drawing back, the other draws at each step
    // and serves as the reference.
    ViewRig later;
    later.view.SetShowPlayLater(true);
    later.view.OnDraw();
    ViewRig atOnce;
    atOnce.view.OnDraw();
    later.view.OnPlay();
    atOnce.view.OnPlay();
    std::vector<std::vector<CBrevantaView::PlayColumn>> lit;
    for (int step = 1; step <= 3; ++step) {
        later.view.OnTimer();
        // Taken right after each step, because the next step replaces what is lit.
        lit.push_back(later.view.LitPlayColumns());
    }
    // Two steps only, since the comparisons below are made when the other view has been shown its
    // first two, though it has run three.
    atOnce.view.OnTimer();
    atOnce.view.OnTimer();
    // Names the run the lit columns belong to. It is read before Stop, so the late call further
    // down still carries the number of the run that is over.
    const long long run = later.view.PlayRun();
    for (int column = 1; column <= 3; ++column) {
        EXPECT_FALSE(shows(later.view, column)) << "column " << column << " before it is heard";
    }
    later.view.ShowPlayColumns(run, lit[0]);
    EXPECT_TRUE(shows(later.view, 1));
    EXPECT_FALSE(shows(later.view, 2));
    // Showing a step's columns also takes away the ones shown before, so column 1 has to go dark
    // here.
    later.view.ShowPlayColumns(run, lit[1]);
    EXPECT_FALSE(shows(later.view, 1));
    EXPECT_TRUE(shows(later.view, 2));
    EXPECT_EQ(Pixels(later.view.GetRaster()), Pixels(atOnce.view.GetRaster()));
    // A repaint shows what was heard, not what the steps have lit since.
    later.view.OnDraw();
    EXPECT_EQ(Pixels(later.view.GetRaster()), Pixels(atOnce.view.GetRaster()));
    // Stopped: the column goes at once, and what the run still had to show is not shown.
    later.view.OnStop();
    atOnce.view.OnStop();
    later.view.ShowPlayColumns(run, lit[2]);
    EXPECT_FALSE(shows(later.view, 2));
    EXPECT_FALSE(shows(later.view, 3));
    EXPECT_EQ(Pixels(later.view.GetRaster()), Pixels(atOnce.view.GetRaster()));
}

TEST(Playback, SoundsTheLanesHoldingOneInLaneOrder) {
    ViewRig rig;
    // Instruments and volumes belong to lanes, and both strips share them: lane 0 is row 1 in the
    // upper strip and row 11 in the lower.
    rig.doc.m_instruments = {15, 0, 3, 4, 5, 6, 7, 8};
    rig.doc.m_volumes = {100.9, 126, 50.5, 0, 1, 2, 3, 4};
    rig.doc.Box(1, 1) = 1;   // lane 0
    rig.doc.Box(3, 1) = 1;   // lane 2
    rig.doc.Box(2, 1) = 2;   // not exactly 1: drawn, never played
    rig.doc.Box(9, 1) = 1;   // gap band
    rig.doc.Box(10, 1) = 1;  // gap band
    rig.doc.Box(18, 2) = 1;  // lower lane 7, not reached
    rig.doc.Box(11, 1) = 1;  // lower lane 0
    rig.doc.Box(14, 1) = -1;

    Play(rig, 1);
    // Volumes lose their fraction, so 100.9 is sent as 100 and 50.5 as 50. Lane 0 comes before
    // lane 2 although its note number is lower only by chance of the instruments chosen.
    EXPECT_EQ(rig.sink.Notes(), (std::vector<std::pair<int, int>>{{40, 100}, {57, 50}}));
    rig.sink.sent.clear();
    // The rig is still playing, so these 28 steps are upper columns 2 to 28 and then lower column
    // 1.
    Play(rig, kColumns);  // on to lower column 1
    EXPECT_EQ(rig.sink.Notes(), (std::vector<std::pair<int, int>>{{40, 100}}));
}

TEST(Playback, EndPointOnTheLowerStripEndsPlayback) {
    ViewRig rig;
    SetStopPoint(rig.doc, 12, 10, false);
    rig.doc.Box(17, 12) = 1;  // lower lane 6 in the end column
    rig.doc.Box(17, 13) = 1;
    rig.view.OnDraw();
    // Stops one step short of the end column, so the silence checked below shows that its note is
    // not sent early.
    Positions run = Play(rig, 28 + 11);
    EXPECT_EQ(run, Cols(1, 1, 28) + Cols(11, 1, 11));
    EXPECT_TRUE(rig.sink.sent.empty());

    rig.view.OnTimer();
    // The end column itself sounds before playback stops; the box in column 13 lies beyond it and
    // must stay silent.
    EXPECT_EQ(rig.sink.Notes(), (std::vector<std::pair<int, int>>{{51, 126}}));
    EXPECT_FALSE(rig.view.m_playing);
    EXPECT_FALSE(rig.view.m_paused);
    EXPECT_FALSE(rig.view.m_timerRunning);
    EXPECT_FALSE(rig.host.timerRunning);
    // Column 0 of the upper strip is the resting position, from which the next step plays column
    // 1.
    EXPECT_EQ(Position(rig.view.m_playStrip, rig.view.m_playColumn), Position(1, 0));
    ExpectOnlyPlayPositionLit(rig);

    EXPECT_EQ(Play(rig, 2), Cols(1, 1, 2));
    EXPECT_EQ(rig.host.timerPeriods.size(), 2u);
}

TEST(Playback, EndPointWinsOverASectionEndingThereAndKeepsItsCounter) {
    ViewRig rig;
    SetStopPoint(rig.doc, 8, 9, false);
    rig.doc.AddRepeat(1, 2, 1);
    Positions run = Play(rig, 8);
    EXPECT_EQ(run.back(), Position(1, 0));
    EXPECT_FALSE(rig.view.m_playing);
    EXPECT_EQ(rig.doc.m_repeats.front().passes, 0);
    EXPECT_LT(rig.view.m_pendingColumn, 0);
    EXPECT_EQ(Play(rig, 2), Cols(1, 1, 2));
}

TEST(Playback, PassCountersSurviveStop) {
    ViewRig rig;
    rig.doc.AddRepeat(1, 2, 2);
    // Steps 8 and 12 both play column 8, and each raises the counter when it sets up its jump, not
    // when the jump is made.
    Play(rig, 8 + 4);  // two jumps set up, the second one pending
    EXPECT_EQ(rig.doc.m_repeats.front().passes, 2);
    rig.view.OnStop();
    // The section needs no more jumps: it plays through once, then counts afresh.
    EXPECT_EQ(Play(rig, 10), Cols(1, 1, 10));
    // Reaching the section's end with the counter already at its count sets it back to 0, so the
    // section would repeat again the next time round.
    EXPECT_EQ(rig.doc.m_repeats.front().passes, 0);
}

TEST(Playback, PauseAndPlayContinueWithoutSkippingOrRepeating) {
    ViewRig rig;
    rig.doc.AddRepeat(1, 2, 1);
    rig.view.OnDraw();
    Positions run = Play(rig, 5);
    // Set by hand to show that Pause drops a half-made pick of a section's first line.
    rig.view.m_firstPickLine = 3;
    rig.view.OnPause();
    EXPECT_TRUE(rig.view.m_paused);
    EXPECT_FALSE(rig.view.m_playing);
    EXPECT_FALSE(rig.host.timerRunning);
    EXPECT_EQ(rig.view.m_firstPickLine, kNone);
    ExpectOnlyPlayPositionLit(rig);

    // Pause right after the step that set up the jump: the jump still happens.
    run = run + Play(rig, 3);
    // Step 8 in all has just played column 8. A pending column of 0 or more is a waiting jump; a
    // negative one means none.
    EXPECT_GE(rig.view.m_pendingColumn, 0);
    rig.view.OnPause();
    ExpectOnlyPlayPositionLit(rig);
    run = run + Play(rig, 6);
    EXPECT_EQ(run, Cols(1, 1, 8) + Cols(1, 5, 8) + Cols(1, 9, 10));
    ExpectOnlyPlayPositionLit(rig);

    rig.view.OnStop();
    EXPECT_EQ(Position(rig.view.m_playStrip, rig.view.m_playColumn), Position(1, 0));
    EXPECT_LT(rig.view.m_pendingColumn, 0);
    EXPECT_LT(rig.view.m_litColumn, 0);
    EXPECT_FALSE(rig.host.timerRunning);
    ExpectOnlyPlayPositionLit(rig);
}

TEST(Playback, StopRightAfterAJumpDropsIt) {
    ViewRig rig;
    rig.doc.AddRepeat(1, 2, 1);
    rig.view.OnDraw();
    // Ends on the step that sets up the jump to column 5. If that survived Stop, the next Play
    // would begin at 5 instead of 1.
    Play(rig, 8);
    rig.view.OnStop();
    ExpectOnlyPlayPositionLit(rig);
    EXPECT_EQ(Play(rig, 2), Cols(1, 1, 2));
}

TEST(Playback, PlayWhilePlayingAndPauseWhileStoppedOnlyDropAPick) {
    ViewRig rig;
    Play(rig, 3);
    rig.view.m_firstPickLine = 2;
    rig.view.OnPlay();
    EXPECT_EQ(rig.view.m_firstPickLine, kNone);
    // A second entry would mean that Play had restarted a running timer.
    EXPECT_EQ(rig.host.timerPeriods.size(), 1u);
    EXPECT_TRUE(rig.view.m_playing);
    EXPECT_EQ(rig.view.m_playColumn, 3);

    ViewRig stopped;
    stopped.view.m_firstPickLine = 2;
    stopped.view.OnPause();
    EXPECT_EQ(stopped.view.m_firstPickLine, kNone);
    // A pause without playback must not count as one, so the following Play begins at column 1.
    EXPECT_FALSE(stopped.view.m_paused);
    EXPECT_FALSE(stopped.view.m_playing);
    EXPECT_EQ(Play(stopped, 1), Cols(1, 1, 1));
}

TEST(Playback, OpeningAFileWhilePlayingGoesOnWithTheNewPattern) {
    TempDir dir;
    CBrevantaDoc next;
    SetBeatsPerBar(next, 5);  // 25 used columns
    next.Box(11, 1) = 1;
    next.m_instruments[0] = 1;
    next.m_volumes[0] = 90;
    const std::string path = dir.File("next.beat");
    WriteFile(path, PatternFile::Serialize(next));

    ViewRig rig;
    rig.view.OnDraw();
    // Upper column 27 exists with 4 beats but lies beyond the 25 columns of the file about to be
    // opened. The next step must therefore go on to lower column 1, not to 28.
    Play(rig, 27);
    ASSERT_TRUE(rig.doc.OnOpenDocument(path).ok);
    rig.view.OnDraw();
    EXPECT_TRUE(rig.view.m_playing);

    rig.view.OnTimer();
    EXPECT_EQ(Position(rig.view.m_playStrip, rig.view.m_playColumn), Position(11, 1));
    EXPECT_EQ(rig.sink.Notes(), (std::vector<std::pair<int, int>>{{35, 90}}));
    ExpectOnlyPlayPositionLit(rig);
    // Lower columns 2 to 25 take 24 steps, and the 25th wraps to the start.
    EXPECT_EQ(Play(rig, 25).back(), Position(1, 1));
}

// Random patterns as the editing commands can make them, played for a million steps.
TEST(Playback, MillionStepsStayInsideTheUsedColumns) {
    class CountingSink : public MidiSink {
      public:
        long long sent = 0;
        int Open() override { return kMidiOpenOk; }
        void Send(std::uint32_t) override { ++sent; }
        void Close() override {}
    } sink;
    // Keeps nothing per call, so that only the view could grow.
    class TimerHost : public NullViewHost {
      public:
        bool timerRunning = false;
        void StartStepTimer(int) override { timerRunning = true; }
        void StopStepTimer() override { timerRunning = false; }
    } host;
    CBrevantaDoc doc;
    CBrevantaView view(doc, host, &sink);
    // A fixed seed makes a failure repeatable with the same build. Another compiler or standard
    // library may draw other patterns from it.
    std::mt19937 random(20240601);
    auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };

    constexpr int kSteps = 1'000'000;
    constexpr int kStepsPerPattern = 5'000;
    for (int done = 0; done < kSteps; done += kStepsPerPattern) {
        // Stops before the bar length changes, so no position or waiting jump from the old pattern
        // is carried into the new one.
        view.OnStop();
        SetBeatsPerBar(doc, pick(3, 10));
        const int used = doc.UsedColumns();
        const int bars = doc.BarsPerStrip();
        doc.m_boxes = {};
        for (int row : {1, 11}) {
            for (int lane = 0; lane < kSlots; ++lane) {
                for (int column = 1; column <= used; ++column) {
                    // About one box in four is set.
                    doc.Box(row + lane, column) = pick(0, 3) == 0;
                }
            }
        }
        // The stop point falls on the end of a bar, in either strip, and is a repeat point about
        // one time in four, otherwise an end point.
        SetStopPoint(doc, doc.m_beatsPerBar * pick(1, bars), pick(9, 10), pick(0, 3) == 0);
        if (pick(0, 2) == 0) {
            doc.m_stopPointRow = kNoStopPoint;
        }
        doc.ClearRepeats();
        // Sections share no bar line, and lines N and N + 1 (one moment) never both end one.
        for (int line = 0; line < 2 * bars + 1;) {
            int from = line + pick(0, 2);
            int to = from + pick(1, 3);
            if (to > 2 * bars + 1 || to == bars + 1) {
                break;
            }
            doc.AddRepeat(from, to, pick(0, 4));
            line = to + 1;
        }
        const std::size_t entries = doc.m_repeats.size();

        view.OnPlay();
        for (int step = 0; step < kStepsPerPattern; ++step) {
            if (!view.m_playing) {
                // An end point stops playback in the middle of the count, so it is started again
                // to keep every step a real one.
                view.OnPlay();
            }
            view.OnTimer();
            const int column = view.m_playColumn;
            const int strip = view.m_playStrip;
            ASSERT_TRUE(strip == kUpperStrip || strip == kLowerStrip);
            // Column 0 is allowed only just after a step has stopped at the end point.
            ASSERT_TRUE((column >= 1 && column <= used) || (column == 0 && !view.m_playing));
            // Only the upper bound is checked, since a negative value means that no jump waits.
            ASSERT_LE(view.m_pendingColumn, used + doc.m_beatsPerBar);
            ASSERT_EQ(host.timerRunning, view.m_playing);
        }
        ASSERT_EQ(doc.m_repeats.size(), entries);
        for (const RepeatEntry& entry : doc.m_repeats) {
            // Holds because the counts drawn here are 0 to 4; an endless section with a negative
            // count would break it.
            ASSERT_LE(entry.passes, entry.count);
        }
    }
    // Guards against a run that passes because nothing was ever played.
    EXPECT_GT(sink.sent, 0);
}

struct BarLengthCase {
    const char* name;
    int command;
    int beatsBefore;
    bool playing;
    bool paused;
    int unlocked;
    int beatsAfter;  // 0: refused
    // The columns left over at the new bar length, 28 % beatsAfter; not looked at when the change
    // is refused.
    int unwantedAfter;
};

class BarLength : public ::testing::TestWithParam<BarLengthCase> {};

TEST_P(BarLength, ChangesOnlyWhenAllowed) {
    const BarLengthCase& c = GetParam();
    ViewRig rig;
    SetBeatsPerBar(rig.doc, c.beatsBefore);
    rig.doc.m_barLengthUnlocked = c.unlocked;
    // The flags are set directly, without Play, so the refusal is tested apart from the timer and
    // the play position.
    rig.view.m_playing = c.playing;
    rig.view.m_paused = c.paused;
    rig.view.m_hoveredLine = 2;
    rig.view.OnCommand(c.command);
    // A refused command must leave no trace: even the hovered line stays, and the host is told
    // nothing.
    if (c.beatsAfter == 0) {
        EXPECT_EQ(rig.doc.m_beatsPerBar, c.beatsBefore);
        EXPECT_EQ(rig.doc.m_unwantedColumns, kColumns % c.beatsBefore);
        EXPECT_FALSE(rig.doc.IsModified());
        EXPECT_EQ(rig.view.m_hoveredLine, 2);
        EXPECT_TRUE(rig.host.beatsPerBarTexts.empty());
        EXPECT_EQ(rig.host.invalidations, 0);
        return;
    }
    EXPECT_EQ(rig.doc.m_beatsPerBar, c.beatsAfter);
    EXPECT_EQ(rig.doc.m_unwantedColumns, c.unwantedAfter);
    EXPECT_TRUE(rig.doc.IsModified());
    EXPECT_LT(rig.view.m_hoveredLine, 0);
    EXPECT_EQ(rig.host.beatsPerBarTexts, std::vector<std::string>{std::to_string(c.beatsAfter)});
    EXPECT_EQ(rig.host.invalidations, 1);
}

// Lengths run from 3 to 10, and the command at either limit is refused. Going from 9 to 8 leaves
// 28 % 8 = 4 columns over, while 7 leaves none.
INSTANTIATE_TEST_SUITE_P(
    Commands, BarLength,
    ::testing::Values(BarLengthCase{"MoreOnNew", kCmdMoreBeats, 4, false, false, 1, 5, 3},
                      BarLengthCase{"FewerOnNew", kCmdFewerBeats, 4, false, false, 1, 3, 1},
                      BarLengthCase{"MoreToTen", kCmdMoreBeats, 9, false, false, 1, 10, 8},
                      BarLengthCase{"MoreToSix", kCmdMoreBeats, 5, false, false, 1, 6, 4},
                      BarLengthCase{"MoreToSeven", kCmdMoreBeats, 6, false, false, 1, 7, 0},
                      BarLengthCase{"FewerToEight", kCmdFewerBeats, 9, false, false, 1, 8, 4},
                      BarLengthCase{"FewerToNine", kCmdFewerBeats, 10, false, false, 1, 9, 1},
                      BarLengthCase{"FewerAtThree", kCmdFewerBeats, 3, false, false, 1, 0, 0},
                      BarLengthCase{"MoreAtTen", kCmdMoreBeats, 10, false, false, 1, 0, 0},
                      BarLengthCase{"WhilePlaying", kCmdMoreBeats, 4, true, false, 1, 0, 0},
                      BarLengthCase{"WhilePaused", kCmdFewerBeats, 4, false, true, 1, 0, 0},
                      BarLengthCase{"Locked", kCmdMoreBeats, 4, false, false, 0, 0, 0}),
    [](const ::testing::TestParamInfo<BarLengthCase>& param) {
        return std::string(param.param.name);
    });

TEST(BarLength, RefusedAfterOpeningAFile) {
    TempDir dir;
    const std::string path = dir.File("p.beat");
    WriteFile(path, PatternFile::Serialize(CBrevantaDoc()));
    ViewRig rig;
    ASSERT_TRUE(rig.doc.OnOpenDocument(path).ok);
    rig.view.OnMoreBeats();
    rig.view.OnFewerBeats();
    EXPECT_EQ(rig.doc.m_beatsPerBar, 4);
    // More followed by Fewer would give 4 again even if both had worked, so it is the unmodified
    // document that proves the refusal.
    EXPECT_FALSE(rig.doc.IsModified());
}

}  // namespace
}  // namespace brevanta::test
