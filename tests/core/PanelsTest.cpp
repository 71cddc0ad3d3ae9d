/*
 * Checks how the control panels follow the document and how the main window's frame follows the
 * screen. The panel tests keep a PanelState next to a CBrevantaDoc, call the handler a control
 * would trigger, and compare both, since a handler has to change them together. CreatePanels comes
 * first; after a document is opened, UpdateBarsFromDocument brings the panels in line and also
 * changes the document's tempo and volumes to what the controls can show. The frame tests are
 * plain arithmetic on rectangles.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "BrevantaDoc.h"
#include "BrevantaView.h"
#include "FrameGeometry.h"
#include "MidiOutput.h"
#include "Panels.h"

namespace brevanta {
namespace {

TEST(Panels, TempoGoesThroughTheBoxFilterAndTheSliderRange) {
    // The stored number is treated like text typed into the tempo box: digits are kept from the
    // left while the value stays at or below 100, and the result is raised to the slider's minimum
    // of 1. So 150 becomes 15 rather than 100, INT_MAX (2147483647) becomes 21, and -5 loses
    // everything at the minus sign and ends as 1.
    const std::vector<std::pair<int, int>> cases = {
        {70, 70},   {1, 1}, {100, 100}, {150, 15}, {101, 10},     {1000, 100},
        {5000, 50}, {0, 1}, {-5, 1},    {7, 7},    {INT_MAX, 21}, {INT_MIN, 1}};
    for (auto [stored, shown] : cases) {
        EXPECT_EQ(TempoAfterPanel(stored), shown) << "stored " << stored;
    }
}

TEST(Panels, VolumeShowsAtTheLowestPositionReachingIt) {
    const double inf = std::numeric_limits<double>::infinity();
    // Position p stands for a volume of p * 1.26. For 41, position 32 gives 40.32 and falls short
    // while 33 gives 41.58, so 33 is shown. Values beyond the ends, infinities included, stop at 0
    // or 100, and NaN goes to 0.
    const std::vector<std::pair<double, int>> cases = {
        {126, 100}, {63, 50}, {0, 0},     {1, 1},    {41, 33},         {125, 100},
        {200, 100}, {-3, 0},  {inf, 100}, {-inf, 0}, {std::nan(""), 0}};
    for (auto [volume, position] : cases) {
        EXPECT_EQ(VolumeSliderPosition(volume), position) << "volume " << volume;
    }
    EXPECT_EQ(VolumeOfPosition(50), 63.0);
    EXPECT_EQ(VolumeOfPosition(1), 1.26);
    EXPECT_EQ(VolumeOfPosition(100), 126.0);
}

// Cutting the fraction costs less than 1, while neighbouring positions lie 1.26 apart, so the
// whole volume stays above the position below: 33 gives 41.58, cut to 41, which is still more than
// the 40.32 of 32. With a step below 1, a slider could slip down after a save and load.
TEST(Panels, ASavedPositionComesBackFromTheFilesWholeVolume) {
    for (int position = 0; position <= 100; ++position) {
        double volume = VolumeOfPosition(position);
        EXPECT_EQ(VolumeSliderPosition(volume), position);
        EXPECT_EQ(VolumeSliderPosition(std::trunc(volume)), position);
    }
}

// ApplyPanelsToDocument leaves the values that a pass through the controls would, without needing
// a PanelState. Volumes snap to slider positions, so 41 becomes 41.58 and 100 becomes 100.8, while
// instrument 99 is left alone.
TEST(Panels, ApplyLeavesTheDocumentAsTheControlsShowIt) {
    CBrevantaDoc doc;
    doc.m_tempo = 150;
    doc.m_volumes = {63, 126, 0, 41, 500, -1, 1, 100};
    doc.m_instruments[2] = 99;
    ApplyPanelsToDocument(doc);
    EXPECT_EQ(doc.m_tempo, 15);
    const std::array<double, kSlots> volumes = {63, 126, 0, 41.58, 126, 0, 1.26, 100.8};
    for (int k = 0; k < kSlots; ++k) {
        EXPECT_DOUBLE_EQ(doc.m_volumes[k], volumes[k]) << "slot " << k;
    }
    EXPECT_EQ(doc.m_instruments[2], 99);
}

TEST(FrameGeometry, SizeAndPlaceFollowTheScreen) {
    struct Case {
        int screenWidth, screenHeight;
        FrameGeometry frame;
    };
    // The four numbers of a frame are left, top, width and height.
    const std::vector<Case> cases = {
        {1920, 1080, {262, 31, 1441, 931}},
        {1024, 768, {144, 20, 792, 708}},
        {800, 600, {114, 14, 629, 588}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MainFrameGeometry(c.screenWidth, c.screenHeight), c.frame)
            << c.screenWidth << "x" << c.screenHeight;
    }
}

TEST(FrameGeometry, FitGrowsToTheContentAndStaysInTheAvailableArea) {
    struct Case {
        const char* what;
        FrameGeometry formula;
        int neededWidth, neededHeight;
        FrameGeometry available;
        FrameGeometry frame;
    };
    // The frame takes the larger of the formula's size and the needed size, is cut to the
    // available area, and is shifted only as far as it must be. In the third case 1300 exceeds
    // 1039, and 1366 - 1300 moves the left edge from 188 to 66; a height of 730 still fits below
    // 20, so the top stays.
    const std::vector<Case> cases = {
        {"room enough: the formula",
         {262, 31, 1441, 931},
         1030,
         730,
         {0, 0, 1920, 1080},
         {262, 31, 1441, 931}},
        {"a panel at the top, clear of the formula",
         {262, 31, 1441, 931},
         1030,
         730,
         {0, 27, 1920, 1053},
         {262, 31, 1441, 931}},
        {"grown to the content, moved left to stay in",
         {188, 20, 1039, 708},
         1300,
         730,
         {0, 0, 1366, 768},
         {66, 20, 1300, 730}},
        {"grown and still in place",
         {188, 20, 1039, 708},
         1020,
         730,
         {0, 0, 1366, 768},
         {188, 20, 1039, 730}},
        {"cut to the area: the content scrolls",
         {114, 14, 629, 588},
         1030,
         730,
         {0, 0, 800, 600},
         {0, 0, 800, 600}},
        {"an area that does not start at the origin",
         {114, 14, 629, 588},
         700,
         590,
         {1920, 30, 800, 570},
         {1920, 30, 700, 570}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FitMainFrame(c.formula, c.neededWidth, c.neededHeight, c.available), c.frame)
            << c.what;
    }
}

TEST(FrameGeometry, AScrollBarOnOneSideTakesRoomOnTheOther) {
    // The last argument is the thickness of a scroll bar. In the first case the height of 741 is
    // cut to 720, so a vertical bar appears and the width grows to 1057 + 15 = 1072; the left edge
    // then moves from 236 to 1280 - 1072 = 208.
    const FrameGeometry area{0, 0, 1280, 720};
    // Too short: scrolls down, and is a scroll bar wider than the content needs.
    EXPECT_EQ(FitMainFrame({236, 18, 977, 674}, 1057, 741, area, 15),
              (FrameGeometry{208, 0, 1057 + 15, 720}));
    // Too narrow: scrolls across, a scroll bar taller.
    EXPECT_EQ(FitMainFrame({0, 0, 500, 500}, 1300, 600, area, 15),
              (FrameGeometry{0, 0, 1280, 615}));
    // Both: the area, whole.
    EXPECT_EQ(FitMainFrame({0, 0, 500, 500}, 1300, 800, area, 15),
              (FrameGeometry{0, 0, 1280, 720}));
    // Neither: no room taken.
    EXPECT_EQ(FitMainFrame({0, 0, 500, 500}, 1000, 600, area, 15),
              (FrameGeometry{0, 0, 1000, 600}));
}

std::array<int, kSlots> Filled(int value) {
    std::array<int, kSlots> values;
    values.fill(value);
    return values;
}

// The default volume of 126 is the top of the slider, hence position 100. Building the panels must
// not mark the document as modified, or an untouched one would count as changed.
TEST(PanelHandlers, ANewDocumentShowsItsDefaults) {
    CBrevantaDoc doc;
    const PanelState panels = CreatePanels(doc);
    EXPECT_EQ(panels.instruments.upperInstrument, kDefaultInstruments);
    EXPECT_EQ(panels.instruments.lowerInstrument, kDefaultInstruments);
    EXPECT_EQ(panels.instruments.upperVolume, Filled(100));
    EXPECT_EQ(panels.instruments.lowerVolume, Filled(100));
    EXPECT_EQ(panels.transport.tempoPosition, 70);
    EXPECT_EQ(panels.transport.tempoText, "70");
    EXPECT_EQ(panels.transport.periodText, "128");
    EXPECT_EQ(panels.transport.beatsPerBarText, "4");
    EXPECT_EQ(doc.m_tempo, 70);
    EXPECT_EQ(doc.m_volumes, kDefaultVolumes);
    EXPECT_FALSE(doc.IsModified());
}

// The upper and lower selectors of a slot show the same instrument, so a pick on either side has
// to reach the other side and the document. Comparing whole arrays shows that no other slot moved.
TEST(PanelHandlers, ASelectorMovesItsPartnerOnly) {
    CBrevantaDoc doc;
    PanelState panels = CreatePanels(doc);
    InstrumentPanelState& panel = panels.instruments;

    OnInstrumentSelected(panel, doc, 3, Side::Lower, 15);  // "Snare Drum 2"
    EXPECT_EQ(kInstrumentNames[panel.upperInstrument[3]], "Snare Drum 2");
    EXPECT_EQ(panel.lowerInstrument[3], 15);
    EXPECT_EQ(doc.m_instruments[3], 15);
    std::array<int, kSlots> expected = kDefaultInstruments;
    expected[3] = 15;
    EXPECT_EQ(panel.upperInstrument, expected);
    EXPECT_EQ(panel.lowerInstrument, expected);

    OnInstrumentSelected(panel, doc, 7, Side::Lower, 5);
    OnInstrumentSelected(panel, doc, 0, Side::Upper, 1);
    expected[7] = 5;
    expected[0] = 1;
    EXPECT_EQ(panel.upperInstrument, expected);
    EXPECT_EQ(panel.lowerInstrument, expected);
    EXPECT_EQ(doc.m_instruments, expected);
    EXPECT_FALSE(doc.IsModified());
}

// Slot 2 is moved from both sides in turn. The document gets the volume of the position, not the
// position itself: 50 is stored as 63.0 and 1 as 1.26.
TEST(PanelHandlers, ASliderMovesItsPartnerAndWritesTheVolume) {
    CBrevantaDoc doc;
    PanelState panels = CreatePanels(doc);
    InstrumentPanelState& panel = panels.instruments;

    OnVolumeSliderMoved(panel, doc, 2, Side::Upper, 50);
    EXPECT_EQ(panel.lowerVolume[2], 50);
    EXPECT_EQ(doc.m_volumes[2], 63.0);
    OnVolumeSliderMoved(panel, doc, 2, Side::Lower, 0);
    EXPECT_EQ(panel.upperVolume[2], 0);
    EXPECT_EQ(doc.m_volumes[2], 0.0);
    OnVolumeSliderMoved(panel, doc, 6, Side::Lower, 1);
    EXPECT_EQ(panel.upperVolume[6], 1);
    EXPECT_EQ(doc.m_volumes[6], 1.26);

    std::array<int, kSlots> expected = Filled(100);
    expected[2] = 0;
    expected[6] = 1;
    EXPECT_EQ(panel.upperVolume, expected);
    EXPECT_EQ(panel.lowerVolume, expected);
    EXPECT_FALSE(doc.IsModified());
}

TEST(PanelHandlers, SetDefaultRestoresInstrumentsAndVolumesOnly) {
    CBrevantaDoc doc;
    PanelState panels = CreatePanels(doc);
    OnInstrumentSelected(panels.instruments, doc, 4, Side::Upper, 3);
    OnVolumeSliderMoved(panels.instruments, doc, 1, Side::Lower, 20);
    OnTempoSliderMoved(panels.transport, doc, 33);
    // Written past the panel, so the selectors of slot 6 do not show it; the reset has to cover
    // the document's own values too, not just those changed through the panel.
    doc.m_instruments[6] = 42;  // from a file
    doc.Box(1, 1) = 1;

    OnSetDefault(panels.instruments, doc);
    const std::vector<std::string_view> names = {"Bass Drum1",    "Crash Cymbal 1", "High Tom 1",
                                                 "Low Tom 1",     "Mid Tom 1",      "Open Hi-Hat 1",
                                                 "Ride Cymbal 1", "Snare Drum 1"};
    for (int slot = 0; slot < kSlots; ++slot) {
        EXPECT_EQ(kInstrumentNames[panels.instruments.upperInstrument[slot]], names[slot]);
        EXPECT_EQ(kInstrumentNames[panels.instruments.lowerInstrument[slot]], names[slot]);
    }
    EXPECT_EQ(panels.instruments.upperVolume, Filled(100));
    EXPECT_EQ(panels.instruments.lowerVolume, Filled(100));
    CBrevantaDoc fresh;
    EXPECT_EQ(doc.m_instruments, fresh.m_instruments);
    EXPECT_EQ(doc.m_volumes, fresh.m_volumes);
    EXPECT_EQ(doc.m_tempo, 33);
    EXPECT_EQ(panels.transport.tempoText, "33");
    EXPECT_EQ(doc.Box(1, 1), 1);
    EXPECT_FALSE(doc.IsModified());
}

TEST(PanelHandlers, TheTempoBoxKeepsAWholeNumberUpTo100) {
    struct Case {
        std::string typed;  // the box's whole text after the user's edit
        std::string shown;
        int tempo;
    };
    // The filter drops leading zeros and stops at the first character that is no digit, or at the
    // digit that would take the value past 100: "705" stops after 70, "1e3" after 1. If nothing or
    // zero is left, the slider's minimum of 1 goes into the box. The two very long texts check
    // that length neither overflows the number nor hides the 42 behind 3000 zeros.
    const std::vector<Case> cases = {
        {"7a", "7", 7},    {"705", "70", 70}, {"170", "17", 17},
        {"1e3", "1", 1},   {"1.5", "1", 1},   {"-5", "1", 1},
        {" 5", "1", 1},    {"", "1", 1},      {"100", "100", 100},
        {"101", "10", 10}, {"007", "7", 7},   {std::string(5000, '9'), "99", 99},
        {"57", "57", 57},  {"0", "1", 1},     {std::string(3000, '0') + "42", "42", 42},
    };
    for (const Case& c : cases) {
        CBrevantaDoc doc;
        PanelState panels = CreatePanels(doc);
        OnTempoTextEdited(panels.transport, doc, c.typed);
        const TransportPanelState& t = panels.transport;
        EXPECT_EQ(t.tempoText, c.shown) << "typed " << c.typed.substr(0, 20);
        EXPECT_EQ(t.tempoCaret, t.tempoText.size()) << "typed " << c.typed.substr(0, 20);
        EXPECT_EQ(t.tempoPosition, c.tempo) << "typed " << c.typed.substr(0, 20);
        EXPECT_EQ(doc.m_tempo, c.tempo) << "typed " << c.typed.substr(0, 20);
        EXPECT_EQ(t.periodText, std::to_string(StepPeriodMs(c.tempo)));
        EXPECT_FALSE(doc.IsModified());
    }
}

TEST(PanelHandlers, TheTempoBoxKeepsAValueTheSliderAlreadyHas) {
    // "a" typed after "7" when the slider already stands at 7: the filter still cuts it
    // and the caret still goes to the end, with nothing further to do.
    CBrevantaDoc doc;
    PanelState panels = CreatePanels(doc);
    OnTempoSliderMoved(panels.transport, doc, 7);
    // Moved away from the end so that the check below sees the handler set the caret even though
    // the slider does not change.
    panels.transport.tempoCaret = 0;
    OnTempoTextEdited(panels.transport, doc, "7a");
    EXPECT_EQ(panels.transport.tempoText, "7");
    EXPECT_EQ(panels.transport.tempoCaret, 1u);
    EXPECT_EQ(doc.m_tempo, 7);
}

TEST(PanelHandlers, TheTempoSliderShowsTheTimePerBeatAtEveryStep) {
    const std::vector<std::pair<int, std::string>> cases = {
        {70, "128"}, {20, "2000"}, {1, "5679"}, {100, "24"}};
    CBrevantaDoc doc;
    PanelState panels = CreatePanels(doc);
    // The panels are kept from one tempo to the next, so a text or period left over from the
    // previous tempo would show up here.
    for (const auto& [tempo, period] : cases) {
        OnTempoSliderMoved(panels.transport, doc, tempo);
        EXPECT_EQ(panels.transport.periodText, period) << "tempo " << tempo;
        EXPECT_EQ(panels.transport.tempoText, std::to_string(tempo));
        EXPECT_EQ(doc.m_tempo, tempo);
    }
    for (int position = 40; position <= 60; ++position) {  // a drag
        OnTempoSliderMoved(panels.transport, doc, position);
        EXPECT_EQ(panels.transport.tempoText, std::to_string(position));
        EXPECT_EQ(panels.transport.periodText, std::to_string(StepPeriodMs(position)));
    }
    EXPECT_FALSE(doc.IsModified());
}

TEST(PanelHandlers, TheRefreshAfterOpeningShowsWhatTheControlsCanHold) {
    const std::string path = std::string(BREVANTA_TEST_DATA) + "/panel-values.beat";
    CBrevantaDoc doc;
    PanelState panels = CreatePanels(doc);
    ASSERT_TRUE(doc.OnOpenDocument(path).ok);
    // Opening changes only the document; the panels keep their old values until this call, which
    // also stores tempo and volumes back as the controls hold them.
    UpdateBarsFromDocument(panels, doc);

    // Tempo 150: the box receives "150", its filter leaves "15".
    EXPECT_EQ(doc.m_tempo, 15);
    EXPECT_EQ(panels.transport.tempoPosition, 15);
    EXPECT_EQ(panels.transport.tempoText, "15");
    EXPECT_EQ(panels.transport.periodText, std::to_string(StepPeriodMs(15)));
    EXPECT_EQ(panels.transport.beatsPerBarText, "5");

    // Instrument 99 is not in the list, so both selectors of slot 3 show no selection. Unlike
    // tempo and volume it is not corrected in the document, so the file's number is not lost
    // merely by opening it.
    const std::array<int, kSlots> instruments = {15, 2, 4, kNoSelection, 8, 10, 12, 1};
    EXPECT_EQ(panels.instruments.upperInstrument, instruments);
    EXPECT_EQ(panels.instruments.lowerInstrument, instruments);
    EXPECT_EQ(doc.m_instruments[3], 99);  // kept until the user picks one

    // 64 lies between positions 50 (63) and 51 (64.26).
    const std::array<int, kSlots> positions = {100, 100, 50, 51, 0, 100, 1, 80};
    EXPECT_EQ(panels.instruments.upperVolume, positions);
    EXPECT_EQ(panels.instruments.lowerVolume, positions);
    EXPECT_EQ(doc.m_volumes[2], 63.0);
    EXPECT_DOUBLE_EQ(doc.m_volumes[3], 64.26);
    EXPECT_EQ(doc.m_volumes[6], 1.26);
    EXPECT_FALSE(doc.IsModified());

    OnInstrumentSelected(panels.instruments, doc, 3, Side::Upper, 6);
    EXPECT_EQ(panels.instruments.lowerInstrument[3], 6);
    EXPECT_EQ(doc.m_instruments[3], 6);
}

TEST(PanelHandlers, AStoredTempoOfZeroEndsAsOne) {
    const std::string path = std::string(BREVANTA_TEST_DATA) + "/tempo-zero.beat";
    // With the slider already at 1, turning 0 into 1 does not move it, so the new tempo has to
    // reach the document and the box even without a change of position. Starting from 70 covers
    // the case where the slider does move.
    for (int before : {70, 1}) {
        CBrevantaDoc doc;
        PanelState panels = CreatePanels(doc);
        OnTempoSliderMoved(panels.transport, doc, before);
        ASSERT_TRUE(doc.OnOpenDocument(path).ok);
        UpdateBarsFromDocument(panels, doc);
        EXPECT_EQ(doc.m_tempo, 1) << "slider before at " << before;
        EXPECT_EQ(panels.transport.tempoPosition, 1);
        EXPECT_EQ(panels.transport.tempoText, "1");
        EXPECT_EQ(panels.transport.periodText, "5679");
    }
}

// TempoAfterPanel works from the number alone, whereas the refresh goes through the panel state.
// The two must agree, or the same document would end up with a different tempo with and without
// panels.
TEST(PanelHandlers, TheRefreshAgreesWithTheHeadlessRule) {
    for (int tempo : {70, 150, 0, -5, 101, 1000, 5000, 100, INT_MAX, INT_MIN}) {
        CBrevantaDoc doc;
        PanelState panels = CreatePanels(doc);
        doc.m_tempo = tempo;
        UpdateBarsFromDocument(panels, doc);
        EXPECT_EQ(doc.m_tempo, TempoAfterPanel(tempo)) << "tempo " << tempo;
        EXPECT_EQ(panels.transport.tempoText, std::to_string(doc.m_tempo));
    }
}

}  // namespace
}  // namespace brevanta
