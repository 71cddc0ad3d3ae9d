/*
 * Checks the document's own state without a view: its starting values, the bar arithmetic and the
 * table of repeat sections. The bar figures follow from the beats per bar and the 28 columns of a
 * strip, so the two bar fields have to be set together. The repeat table depends on order, since
 * lookups and removals take the first match.
 */
#include <gtest/gtest.h>

#include "BrevantaDoc.h"

namespace brevanta {
namespace {

TEST(Document, NewDocumentHasDefaults) {
    CBrevantaDoc doc;
    EXPECT_EQ(doc.m_instruments, (std::array<int, 8>{0, 2, 4, 6, 8, 10, 12, 14}));
    for (double volume : doc.m_volumes) {
        EXPECT_EQ(volume, 126.0);
    }
    EXPECT_EQ(doc.m_tempo, 70);
    EXPECT_EQ(doc.m_beatsPerBar, 4);
    EXPECT_EQ(doc.m_unwantedColumns, 0);
    EXPECT_EQ(doc.m_stopPointColumn, -345666);
    EXPECT_EQ(doc.m_stopPointRow, -345666);
    EXPECT_FALSE(doc.m_repeatPointSet);
    EXPECT_FALSE(doc.m_endPointSet);
    EXPECT_EQ(doc.m_highlighted, (std::array<int, 20>{}));
    EXPECT_TRUE(doc.m_repeats.empty());
    EXPECT_EQ(doc.m_boxes, BoxGrid{});
    EXPECT_EQ(doc.m_barLengthUnlocked, 1);
    EXPECT_FALSE(doc.IsModified());
}

TEST(Document, NewDocumentStepKeepsPatternAndForgetsPath) {
    CBrevantaDoc doc;
    doc.Box(3, 5) = 1;
    doc.m_instruments[2] = 13;
    doc.AddRepeat(5, 2, 2);
    doc.m_tempo = 33;
    doc.SetModifiedFlag();
    ASSERT_TRUE(doc.OnNewDocument());
    EXPECT_EQ(doc.Box(3, 5), 1);
    EXPECT_EQ(doc.m_instruments[2], 13);
    EXPECT_EQ(doc.m_tempo, 33);
    ASSERT_EQ(doc.m_repeats.size(), 1u);
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(doc.GetPathName(), "");
}

TEST(Document, BarLayoutForEveryBarLength) {
    struct Case {
        int beats, unwanted, used, bars, lines;
    };
    // With 5 beats, 28 % 5 leaves 3 unwanted columns, so 25 are used; 25 / 5 gives 5 bars, and
    // each strip has 5 + 1 lines, 12 for the two strips.
    const Case cases[] = {{3, 1, 27, 9, 20}, {4, 0, 28, 7, 16}, {5, 3, 25, 5, 12},
                          {6, 4, 24, 4, 10}, {7, 0, 28, 4, 10}, {8, 4, 24, 3, 8},
                          {9, 1, 27, 3, 8},  {10, 8, 20, 2, 6}};
    for (const Case& c : cases) {
        CBrevantaDoc doc;
        doc.m_beatsPerBar = c.beats;
        doc.m_unwantedColumns = 28 % c.beats;
        SCOPED_TRACE(c.beats);
        EXPECT_EQ(doc.m_unwantedColumns, c.unwanted);
        EXPECT_EQ(doc.UsedColumns(), c.used);
        EXPECT_EQ(doc.BarsPerStrip(), c.bars);
        EXPECT_EQ(doc.BarLineCount(), c.lines);
        // The last column of each strip ends its last bar line.
        EXPECT_EQ(doc.BarLineOfColumn(c.used, kUpperStrip), c.bars);
        EXPECT_EQ(doc.BarLineOfColumn(c.used, kLowerStrip), 2 * c.bars + 1);
        EXPECT_EQ(doc.BarLineOfColumn(0, kLowerStrip), c.bars + 1);
        EXPECT_EQ(doc.BarLineOfColumn(c.beats + 1, kUpperStrip), -1);
    }
}

TEST(Document, RepeatTableKeepsOrderAndFindsFirstMatch) {
    CBrevantaDoc doc;
    doc.AddRepeat(5, 2, 2);  // lines given in either order
    // AddRepeat puts a new section at the front, so this later one ends up at index 0.
    doc.AddRepeat(0, 1, 25);
    ASSERT_EQ(doc.m_repeats.size(), 2u);
    EXPECT_EQ(doc.m_repeats[0], (RepeatEntry{0, 1, 25, 0}));
    EXPECT_EQ(doc.m_repeats[1], (RepeatEntry{2, 5, 2, 0}));

    doc.AppendRepeat(7, 5, 1);  // a file may bring a second entry ending at 5
    // AppendRepeat goes to the back and keeps the lines as given, 7 before 5, where AddRepeat
    // would have swapped them.
    EXPECT_EQ(doc.m_repeats.back(), (RepeatEntry{7, 5, 1, 0}));
    ASSERT_NE(doc.FindRepeatByToLine(5), nullptr);
    EXPECT_EQ(doc.FindRepeatByToLine(5)->fromLine, 2);
    EXPECT_EQ(doc.FindRepeatByToLine(3), nullptr);

    RepeatEntry removed;
    // Either end of a section matches: 5 is the second line of {2, 5}, and 0 below is the first
    // line of {0, 1}.
    ASSERT_TRUE(doc.RemoveRepeatByLine(5, &removed));
    EXPECT_EQ(removed, (RepeatEntry{2, 5, 2, 0}));
    ASSERT_TRUE(doc.RemoveRepeatByLine(0));
    EXPECT_FALSE(doc.RemoveRepeatByLine(9));
    ASSERT_EQ(doc.m_repeats.size(), 1u);
    EXPECT_EQ(doc.m_repeats[0].fromLine, 7);
    doc.ClearRepeats();
    EXPECT_TRUE(doc.m_repeats.empty());
}

}  // namespace
}  // namespace brevanta
