/*
 * Checks the text form of a pattern in both directions: what the writer puts out for a document,
 * how single numbers and words are converted, and what the reader makes of regular, odd and
 * damaged text. Writer tests split the serialized text and look at fixed line indexes, so a change
 * of layout moves those indexes. Reader tests run from a table in which one function builds a text
 * and another checks the document parsed from it. Further tests take whole documents through
 * writer and reader, where missing sections, limits and saturation have to agree on both sides.
 */
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "PatternFile.h"
#include "TestUtil.h"

namespace brevanta {
namespace {

using test::Parsed;

// A line counts only once its line feed is there: "a\nb" gives one line and an empty text gives
// none. The line counts in the tests are thus counts of line feeds.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t feed; (feed = text.find('\n', start)) != std::string::npos; start = feed + 1) {
        lines.push_back(text.substr(start, feed - start));
    }
    return lines;
}

TEST(PatternWriter, NewPatternIsExactlyTheCanonicalFile) {
    std::string text = PatternFile::Serialize(CBrevantaDoc{});
    EXPECT_EQ(text, test::DataFile("new-pattern.beat"));
    EXPECT_EQ(Lines(text).size(), 83u);
    EXPECT_EQ(text.size(), 1724u);
    PatternFile file;
    file.WritePattern(CBrevantaDoc{});
    // The instance keeps the indentation as state while it writes. Back at 0 means that each step
    // in was matched by a step out.
    EXPECT_EQ(file.Indentation(), 0);
}

TEST(PatternWriter, ValuesAreWrittenAsTheModelHoldsThem) {
    CBrevantaDoc doc;
    // Volumes are reals in the model but whole numbers in the file. They are cut towards zero, not
    // rounded, so 100.8 gives 100 and -3.7 gives -3. A value beyond int has to be clamped before
    // the cast, which C++ leaves undefined otherwise; 1e300 gives 2147483647.
    doc.m_volumes[0] = 100.8;
    doc.m_volumes[1] = 0.99;
    doc.m_volumes[2] = -3.7;
    doc.m_volumes[3] = 1e300;  // cannot come from the panel, must not break the writer
    doc.m_highlighted[4] = -5;
    doc.m_boxes[17][27] = 1;
    doc.m_boxes[8][0] = 7;  // gap band value from a file
    doc.m_repeatPointSet = true;
    // AddRepeat puts the newest entry in front, so the file lists these two in reverse order of
    // the calls, with the entry pushed to the front below ahead of both.
    doc.AddRepeat(0, 1, 25);
    doc.AddRepeat(2, 5, 2);
    doc.m_repeats.push_front({9, 3, -1, 4});  // passes are never saved

    auto lines = Lines(PatternFile::Serialize(doc));
    ASSERT_EQ(lines.size(), 86u);
    EXPECT_EQ(lines[11], "     100");
    EXPECT_EQ(lines[12], "     0");
    EXPECT_EQ(lines[13], "     -3");
    EXPECT_EQ(lines[14], "     2147483647");
    EXPECT_EQ(lines[47], "     -345666");
    EXPECT_EQ(lines[50], "          true");
    EXPECT_EQ(lines[64], "     -5");
    std::string lastGridLine = lines[41];
    // Each of the 28 cells takes a digit and a space, the last one included, so the line ends in a
    // space. A cell with a longer number would make its line longer.
    EXPECT_EQ(lastGridLine.size(), 28u * 2);
    EXPECT_EQ(lastGridLine.substr(lastGridLine.size() - 3), " 1 ");
    EXPECT_EQ(lines[32].substr(0, 2), "7 ");
    EXPECT_EQ(lines[81], "<Repeats>");
    EXPECT_EQ(lines[82], "9 3 -1");
    EXPECT_EQ(lines[83], "2 5 2");
    EXPECT_EQ(lines[84], "0 1 25");
    EXPECT_EQ(lines[85], "</Repeats>");
}

TEST(NumberConversion, BehavesLikeTheCLibrary) {
    struct Case {
        const char* text;
        int value;
    };
    // White space and one sign may lead, then digits count up to the first other character.
    // Without a digit the result is 0, which is what makes a tag read as a number harmlessly
    // become 0. Values outside int stop at its ends instead of wrapping.
    const Case ints[] = {{"", 0},
                         {"abc", 0},
                         {"<Tempo>", 0},
                         {"12abc", 12},
                         {"  -12", -12},
                         {"+7", 7},
                         {"\t 5", 5},
                         {"- 5", 0},
                         {"2147483647", 2147483647},
                         {"2147483648", 2147483647},
                         {"-2147483648", INT_MIN},
                         {"-99999999999999999999", INT_MIN},
                         {"007", 7}};
    for (const Case& c : ints) {
        EXPECT_EQ(ParseInt(c.text), c.value) << '"' << c.text << '"';
    }
    EXPECT_EQ(ParseReal("126"), 126.0);
    EXPECT_EQ(ParseReal(""), 0.0);
    EXPECT_EQ(ParseReal(" 41.58xyz"), 41.58);
    EXPECT_EQ(ParseReal("-2.5"), -2.5);
    EXPECT_EQ(ParseReal("+1e2"), 100.0);
    EXPECT_EQ(ParseReal("1e"), 1.0);
    // Overflow gives infinity and underflow gives zero, not an error. Callers that need a finite
    // number have to test for it themselves, as the reader does for volumes.
    EXPECT_TRUE(std::isinf(ParseReal("1e999")));
    EXPECT_EQ(ParseReal("1e-999"), 0.0);
    // As atof: one sign only, hexadecimal with and without an exponent.
    const std::pair<const char*, double> reals[] = {
        {"--50", 0.0},    {"+-50", 0.0}, {"-+50", 0.0},    {"0x7E", 126.0}, {"0x1p6", 64.0},
        {"-0x10", -16.0}, {"0x", 0.0},   {"\t\v12", 12.0}, {".5", 0.5},     {"1,5", 1.0}};
    // A second sign ends the number before any digit, so "--50" is 0. "0x" without a hexadecimal
    // digit is just the 0 in front of the x, and a comma ends the number, so "1,5" is 1.
    for (auto [text, value] : reals) {
        EXPECT_EQ(ParseReal(text), value) << '"' << text << '"';
    }
    EXPECT_EQ(ParseReal(std::string_view("125", 2)), 12.0);  // not past the line's end
    // Bit for bit as the C library on Linux gives them, on every system: the sign of zero
    // and of a NaN, a NaN's payload, rounding at the ends of the range and incomplete
    // exponents and prefixes, which end the number before them.
    const std::pair<const char*, std::uint64_t> bits[] = {
        {"-0", 0x8000000000000000},
        {"-", 0},
        {"-x", 0},
        {"-.", 0},
        {"-0x", 0x8000000000000000},
        {"0xg", 0},
        {"-Infinity", 0xfff0000000000000},
        {"iNfx", 0x7ff0000000000000},
        {"in", 0},
        {"nan", 0x7ff8000000000000},
        {"-NaN", 0xfff8000000000000},
        {"nan(123)", 0x7ff800000000007b},
        {"nan(0x10)", 0x7ff8000000000010},
        {"nan(010)", 0x7ff8000000000008},
        {"nan(09)", 0x7ff8000000000000},
        {"nan(0xfffffffffffff)", 0x7fffffffffffffff},
        {"nan(99999999999999999999999)", 0x7fffffffffffffff},
        {"nan(1 )", 0x7ff8000000000000},
        {"0x1.8p1", 0x4008000000000000},
        {"0X.8", 0x3fe0000000000000},
        {"0x1.8e3", 0x3ff8e30000000000},
        {"0x1p", 0x3ff0000000000000},
        {"0x1p+", 0x3ff0000000000000},
        {"0xp3", 0},
        {"1e+", 0x3ff0000000000000},
        {"1e5e5", 0x40f86a0000000000},
        {"1.e5", 0x40f86a0000000000},
        {".e5", 0},
        {"0x1p-1074", 0x0000000000000001},
        {"0x1p-1075", 0},
        {"0x1.0000000000001p-1075", 0x0000000000000001},
        {"2e-324", 0},
        {"3e-324", 0x0000000000000001},
        {"1.7976931348623158e308", 0x7fefffffffffffff},
        {"1.7976931348623159e308", 0x7ff0000000000000},
        {"0x1.fffffffffffff8p1023", 0x7ff0000000000000},
        {"1e-99999999999999999999", 0},
        {"-1e99999999999999999999", 0xfff0000000000000},
        {"0.000000000000000000000000000000000000000000000000000001e400", 0x7ff0000000000000},
        {"10000000000000000000000000000000000000000000000000000000e-400", 0},
        {"0e99999", 0},
        {"9007199254740993", 0x4340000000000000},
    };
    // Bits are compared because a NaN never equals itself and -0.0 equals 0.0, so a comparison of
    // doubles would fail on the one and miss the other. Ties round to even: "9007199254740993"
    // lies halfway between two doubles and gives 2 to the power 53, and "0x1p-1075", half the
    // smallest double, gives 0, while the slightly larger text after it gives the smallest double.
    for (auto [text, value] : bits) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(ParseReal(text)), value) << '"' << text << '"';
    }
    // Only spaces are trimmed, and only at the ends. The trailing space goes, but the tab before
    // it stays and shields nothing further in.
    EXPECT_EQ(TrimSpaces("  a b \t "), "a b \t");
    EXPECT_EQ(TrimSpaces("    "), "");
    EXPECT_TRUE(ParseBool("true"));
    // The word has to match exactly, in lower case and without a space after it. Anything else is
    // false, including "1".
    for (const char* text : {"True", "false", "", "1", "true "}) {
        EXPECT_FALSE(ParseBool(text)) << text;
    }
}

// Replaces the first occurrence of `from` in the canonical file of a document.
std::string Edited(const CBrevantaDoc& doc, const std::string& from, const std::string& to) {
    // The quoted text has to match the writer's output exactly, with line feeds and the five
    // spaces of indentation where it spans a value line.
    std::string text = PatternFile::Serialize(doc);
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// The name goes into the trace of a failing case, so it should tell what is odd about the text.
struct ReaderCase {
    const char* name;
    // A function instead of a string, so that the text is built when the test runs and not while
    // the table is initialized at program start.
    std::function<std::string()> text;
    std::function<void(const CBrevantaDoc&)> check;
};

// The values differ from slot to slot, so that a shifted or swapped value shows up. Grid corners
// and the first and last mark are set to catch a reader that is off by one.
CBrevantaDoc Sample() {
    CBrevantaDoc doc;
    doc.m_instruments = {15, 14, 13, 12, 3, 2, 1, 0};
    doc.m_volumes = {0, 1, 2, 63, 64, 100, 125, 126};
    doc.m_tempo = 42;
    doc.m_beatsPerBar = 3;
    doc.m_unwantedColumns = 1;
    doc.m_stopPointColumn = 12;
    doc.m_stopPointRow = 10;
    doc.m_endPointSet = true;
    doc.m_highlighted[19] = 1;
    doc.m_highlighted[0] = -5;
    doc.m_boxes[0][27] = 1;
    doc.m_boxes[1][0] = 1;
    doc.m_boxes[17][27] = 2;
    doc.AddRepeat(0, 1, 25);
    doc.AddRepeat(2, 5, 2);
    return doc;
}

const ReaderCase kReaderCases[] = {
    {"crlf line ends read the same",
     [] {
         // Only the line ends differ from the writer's output. Comparing serialized texts
         // afterwards covers each value that the file can hold in one go.
         std::string text = PatternFile::Serialize(Sample()), out;
         for (char c : text) {
             out += c == '\n' ? std::string("\r\n") : std::string(1, c);
         }
         return out;
     },
     [](const CBrevantaDoc& d) {
         EXPECT_EQ(PatternFile::Serialize(d), PatternFile::Serialize(Sample()));
     }},
    {"empty file reads as all sections missing", [] { return std::string(); },
     [](const CBrevantaDoc& d) {
         // Missing sections fall into two groups: instruments and volumes keep what the document
         // had, while the values checked below are reset.
         EXPECT_EQ(d.m_instruments, CBrevantaDoc{}.m_instruments);  // kept
         EXPECT_EQ(d.m_volumes, CBrevantaDoc{}.m_volumes);          // kept
         EXPECT_EQ(d.m_tempo, 0);
         EXPECT_EQ(d.m_stopPointColumn, 0);
         EXPECT_EQ(d.m_stopPointRow, 0);
         EXPECT_FALSE(d.m_endPointSet);
         EXPECT_TRUE(d.m_repeats.empty());
         EXPECT_EQ(d.m_boxes, BoxGrid{});
         // A bar length of 0 cannot be drawn or played: it becomes the default.
         EXPECT_EQ(d.m_beatsPerBar, 4);
         // Follows from the default bar length just set: 28 % 4 = 0.
         EXPECT_EQ(d.m_unwantedColumns, 0);
         // Even an empty file leaves the bar length locked, which makes the commands for more or
         // fewer beats refuse.
         EXPECT_EQ(d.m_barLengthUnlocked, 0);
     }},
    {"single-value tags and values may carry spaces",
     [] { return Edited(Sample(), "<Tempo>\n     42\n", "   <Tempo>   \n  -12  \n"); },
     [](const CBrevantaDoc& d) { EXPECT_EQ(d.m_tempo, -12); }},
    {"first of two sections wins", [] { return "<Tempo>\n5\n</Tempo>\n<Tempo>\n9\n</Tempo>\n"; },
     [](const CBrevantaDoc& d) { EXPECT_EQ(d.m_tempo, 5); }},
    {"end point outside stop point still counts",
     [] { return "<End Point>\ntrue\n</End Point>\n<Repeat Point>\nTrue\n</Repeat Point>\n"; },
     [](const CBrevantaDoc& d) {
         // The section is found by its own tag, with no stop point section around it. The repeat
         // point stays off because "True" is not the exact word that ParseBool accepts.
         EXPECT_TRUE(d.m_endPointSet);
         EXPECT_FALSE(d.m_repeatPointSet);
     }},
    {"a tab before a tag hides the section",
     [] { return Edited(Sample(), "<Tempo>", "\t<Tempo>"); },
     [](const CBrevantaDoc& d) { EXPECT_EQ(d.m_tempo, 0); }},
    {"spaces around a counted tag hide it from the count",
     [] { return Edited(Sample(), "<Instruments>", " <Instruments>"); },
     [](const CBrevantaDoc& d) { EXPECT_EQ(d.m_instruments, CBrevantaDoc{}.m_instruments); }},
    {"byte-order mark hides the first section",
     [] { return "\xEF\xBB\xBF" + PatternFile::Serialize(Sample()); },
     [](const CBrevantaDoc& d) {
         // The first line is the mark plus the tag and so matches no tag. Only that section is
         // lost; the tempo further down is still found.
         EXPECT_EQ(d.m_instruments, CBrevantaDoc{}.m_instruments);
         EXPECT_EQ(d.m_tempo, 42);
     }},
    {"short and long grid lines",
     [] {
         return "<Selected Boxes>\n1 1 1\n\n0  1\n" + std::string(60, '1').replace(0, 0, "") +
                "\n</Selected Boxes>\n";
     },
     [](const CBrevantaDoc& d) {
         EXPECT_EQ(d.m_boxes[0][0], 1);
         EXPECT_EQ(d.m_boxes[0][2], 1);
         EXPECT_EQ(d.m_boxes[0][3], 0);
         // The blank line uses up a row. Skipping it would move each later row up by one.
         EXPECT_EQ(d.m_boxes[1], BoxGrid{}[0]);
         // Cells are split at single spaces: "0  1" gives "0", an empty piece and "1", so the 1
         // lands in the third cell.
         EXPECT_EQ(d.m_boxes[2][1], 0);  // two spaces: an empty piece
         EXPECT_EQ(d.m_boxes[2][2], 1);
         EXPECT_EQ(d.m_boxes[3][0], INT_MAX);  // one huge number saturates
         EXPECT_EQ(d.m_boxes[4], BoxGrid{}[0]);
     }},
    {"surplus grid lines, numbers and slots are ignored",
     [] {
         // 25 rows of 40 numbers and 12 slots, against the 18 rows, 28 columns and 8 slots that
         // are read.
         std::string grid;
         for (int r = 0; r < 25; ++r) {
             for (int c = 0; c < 40; ++c) {
                 grid += "1 ";
             }
             grid += "\n";
         }
         std::string slots;
         for (int k = 0; k < 12; ++k) {
             slots += "3\n";
         }
         return "<Selected Boxes>\n" + grid + "</Selected Boxes>\n<Instruments>\n" + slots +
                "</Instruments>\n<Volumes>\n" + slots + "</Volumes>\n";
     },
     [](const CBrevantaDoc& d) {
         for (int r = 0; r < 18; ++r) {
             for (int c = 0; c < 28; ++c) {
                 ASSERT_EQ(d.m_boxes[r][c], 1);
             }
             // The grid in memory is larger than the part that the file fills. The cell after the
             // last column and the row after the last one must stay zero.
             EXPECT_EQ(d.m_boxes[r][28], 0);
         }
         EXPECT_EQ(d.m_boxes[18], BoxGrid{}[0]);
         // The slot sections come after the surplus grid rows, so this also shows that the extra
         // rows do not hide later sections.
         EXPECT_EQ(d.m_instruments, (std::array<int, 8>{3, 3, 3, 3, 3, 3, 3, 3}));
         EXPECT_EQ(d.m_volumes[7], 3.0);
     }},
    {"repeat lines with odd spacing",
     [] { return "<Repeats>\n3 7\n3 7 2 9\n3  7 2\n\n  4 6 1  \n</Repeats>\n"; },
     [](const CBrevantaDoc& d) {
         ASSERT_EQ(d.m_repeats.size(), 5u);
         // Missing numbers become 0, and the pass counter, which no file carries, starts at 0.
         EXPECT_EQ(d.m_repeats[0], (RepeatEntry{3, 7, 0, 0}));
         EXPECT_EQ(d.m_repeats[1], (RepeatEntry{3, 7, 2, 0}));
         // The double space makes an empty second piece, so 7 moves to third place and the 2 is
         // dropped. Spaces at the ends of a line are trimmed first, which is why the last line
         // reads normally.
         EXPECT_EQ(d.m_repeats[2], (RepeatEntry{3, 0, 7, 0}));
         EXPECT_EQ(d.m_repeats[3], (RepeatEntry{0, 0, 0, 0}));
         EXPECT_EQ(d.m_repeats[4], (RepeatEntry{4, 6, 1, 0}));
     }},
    {"surplus repeat lines are ignored",
     [] {
         std::string lines = "<Repeats>\n";
         // Blank lines count towards the limit as entries of zeros, so the table is full before "4
         // 5 6" is reached.
         for (int k = 0; k < kMaxRepeats; ++k) {
             lines += k == 0 ? "1 2 3\n" : "\n";
         }
         return lines + "4 5 6\n</Repeats>\n";
     },
     [](const CBrevantaDoc& d) {
         ASSERT_EQ(d.m_repeats.size(), static_cast<std::size_t>(kMaxRepeats));
         EXPECT_EQ(d.m_repeats.front(), (RepeatEntry{1, 2, 3, 0}));
         EXPECT_EQ(d.m_repeats.back(), (RepeatEntry{0, 0, 0, 0}));
     }},
    {"19 marks take the closing tag as the 20th",
     [] {
         std::string text = "<Highlighted>\n";
         for (int j = 0; j < 19; ++j) {
             text += "1\n";
         }
         return text + "</Highlighted>\n<Tempo>\n8\n</Tempo>\n";
     },
     [](const CBrevantaDoc& d) {
         EXPECT_EQ(d.m_highlighted[18], 1);
         // The closing tag stands where the twentieth mark would, and a tag converts to 0.
         EXPECT_EQ(d.m_highlighted[19], 0);
         EXPECT_EQ(d.m_tempo, 8);
     }},
    {"a closing tag right after the opening gives zero",
     [] { return "<Tempo>\n</Tempo>\n<Stop Point>\n5\n</Stop Point>\n"; },
     [](const CBrevantaDoc& d) {
         // The line after the opening tag is taken as the value whatever it holds, and "</Tempo>"
         // converts to 0. In the same way the stop point's closing tag supplies its missing row.
         EXPECT_EQ(d.m_tempo, 0);
         EXPECT_EQ(d.m_stopPointColumn, 5);
         EXPECT_EQ(d.m_stopPointRow, 0);
     }},
    {"a counted section without closing tag runs to the end", [] { return "<Instruments>\n5\n6"; },
     [](const CBrevantaDoc& d) {
         EXPECT_EQ(d.m_instruments[0], 5);
         // The last line has no line feed and is read all the same. Slots after it keep the
         // document's values.
         EXPECT_EQ(d.m_instruments[1], 6);
         EXPECT_EQ(d.m_instruments[2], 4);
     }},
    {"a carriage return not before a line feed is kept",
     [] { return "<Tempo>\r\r\n5\n</Tempo>\n<Instruments>\r\n7\r9\n</Instruments>\r\n"; },
     [](const CBrevantaDoc& d) {
         // Just one carriage return belongs to the line end. The other stays in the line, so the
         // tag does not match and the tempo counts as missing.
         EXPECT_EQ(d.m_tempo, 0);
         EXPECT_EQ(d.m_instruments[0], 7);
     }},
    {"bar length out of range becomes 4, then the columns follow",
     [] {
         return "<Number Of Beats per Bar>\n0\n</Number Of Beats per Bar>\n"
                "<Unwanted Columns>\n-3\n</Unwanted Columns>\n";
     },
     [](const CBrevantaDoc& d) {
         EXPECT_EQ(d.m_beatsPerBar, 4);
         // The column count is worked out after the bar length has been replaced: 28 % 4 = 0,
         // where 28 % 0 would be undefined.
         EXPECT_EQ(d.m_unwantedColumns, 0);
     }},
    {"unwanted columns out of range follow the bar length",
     [] {
         return "<Number Of Beats per Bar>\n10\n</Number Of Beats per Bar>\n"
                "<Unwanted Columns>\n19\n</Unwanted Columns>\n";
     },
     [](const CBrevantaDoc& d) {
         EXPECT_EQ(d.m_beatsPerBar, 10);
         // Bars of 10 fit twice into 28 columns and leave 8. The file's 19 would leave 9 columns,
         // less than one bar.
         EXPECT_EQ(d.m_unwantedColumns, 8);
     }},
    {"odd but drawable layouts are taken as read",
     [] {
         return "<Number Of Beats per Bar>\n7\n</Number Of Beats per Bar>\n"
                "<Unwanted Columns>\n21\n</Unwanted Columns>\n<Tempo>\n500\n</Tempo>\n"
                "<Instruments>\n-1\n99\n</Instruments>\n";
     },
     [](const CBrevantaDoc& d) {
         // 28 - 21 leaves 7 columns, exactly one bar of 7, so the value stays although 28 % 7 is
         // 0.
         EXPECT_EQ(d.m_unwantedColumns, 21);
         EXPECT_EQ(d.m_tempo, 500);
         EXPECT_EQ(d.m_instruments[0], -1);
         EXPECT_EQ(d.m_instruments[1], 99);
     }},
    {"volumes that are not finite read as zero",
     [] { return "<Volumes>\nnan\ninf\n-inf\n1e999\n41.58\n</Volumes>\n"; },
     [](const CBrevantaDoc& d) {
         EXPECT_EQ(d.m_volumes[0], 0.0);
         EXPECT_EQ(d.m_volumes[1], 0.0);
         EXPECT_EQ(d.m_volumes[2], 0.0);
         EXPECT_EQ(d.m_volumes[3], 0.0);
         // Fractions survive reading; it is the writer that cuts them off.
         EXPECT_EQ(d.m_volumes[4], 41.58);
         // The closing tag ends the list here, so the sixth slot keeps its default.
         EXPECT_EQ(d.m_volumes[5], 126.0);
     }},
};

TEST(PatternReader, Cases) {
    for (const ReaderCase& c : kReaderCases) {
        SCOPED_TRACE(c.name);
        // An ASSERT in a check returns from that check alone, so the loop goes on to the remaining
        // cases.
        c.check(Parsed(c.text()));
    }
}

TEST(PatternReader, RoundTripKeepsEveryMember) {
    CBrevantaDoc original = Sample();
    original.m_volumes[3] = 63.9;  // written and read back as 63
    // A counter that is not 0 shows that it is not saved: the entry read back below has 0 passes.
    original.m_repeats[0].passes = 3;
    CBrevantaDoc read = Parsed(PatternFile::Serialize(original));
    EXPECT_EQ(read.m_instruments, original.m_instruments);
    EXPECT_EQ(read.m_volumes[3], 63.0);
    EXPECT_EQ(read.m_volumes[7], 126.0);
    EXPECT_EQ(read.m_tempo, 42);
    EXPECT_EQ(read.m_boxes, original.m_boxes);
    EXPECT_EQ(read.m_beatsPerBar, 3);
    EXPECT_EQ(read.m_unwantedColumns, 1);
    EXPECT_EQ(read.m_stopPointColumn, 12);
    EXPECT_EQ(read.m_stopPointRow, 10);
    EXPECT_TRUE(read.m_endPointSet);
    EXPECT_FALSE(read.m_repeatPointSet);
    EXPECT_EQ(read.m_highlighted, original.m_highlighted);
    ASSERT_EQ(read.m_repeats.size(), 2u);
    EXPECT_EQ(read.m_repeats[0], (RepeatEntry{2, 5, 2, 0}));
    EXPECT_EQ(read.m_repeats[1], (RepeatEntry{0, 1, 25, 0}));
    EXPECT_EQ(read.m_barLengthUnlocked, 0);
}

// Whatever the writer writes, the reader opens again: here the longest numbers everywhere
// and more repeat entries than a file may hold.
TEST(PatternReader, TheLargestSavedFileOpensAgain) {
    CBrevantaDoc doc;
    doc.m_instruments.fill(INT_MIN);
    doc.m_volumes.fill(-1e300);
    doc.m_tempo = INT_MIN;
    for (auto& row : doc.m_boxes) {
        row.fill(INT_MIN);
    }
    doc.m_stopPointColumn = INT_MIN;
    doc.m_stopPointRow = INT_MIN;
    doc.m_highlighted.fill(INT_MIN);
    // The second number differs from entry to entry, so the last entry read tells which ones were
    // kept: the first kMaxRepeats, not the last.
    for (int k = 0; k < kMaxRepeats + 10; ++k) {
        doc.AppendRepeat(INT_MIN, INT_MIN + k, INT_MIN);
    }
    test::TempDir dir;
    const std::string path = dir.File("large.beat");
    ASSERT_TRUE(doc.OnSaveDocument(path).ok);
    CBrevantaDoc read;
    FileResult opened = read.OnOpenDocument(path);
    ASSERT_TRUE(opened.ok) << opened.message;
    ASSERT_EQ(read.m_repeats.size(), static_cast<std::size_t>(kMaxRepeats));
    EXPECT_EQ(read.m_repeats.back(), (RepeatEntry{INT_MIN, INT_MIN + kMaxRepeats - 1, INT_MIN, 0}));
    // The document still holds ten entries more than the one read back. The texts can only be
    // equal because the writer stops at the same limit as the reader.
    EXPECT_EQ(PatternFile::Serialize(read), PatternFile::Serialize(doc));
}

TEST(PatternReader, OpeningReplacesTheRepeatTable) {
    CBrevantaDoc doc = Sample();
    // Parsing goes into a document already in use. The two old repeat entries must go, while the
    // instruments, whose section is missing, stay as they were.
    PatternFile::Parse("<Repeats>\n1 3 2\n</Repeats>\n", doc);
    ASSERT_EQ(doc.m_repeats.size(), 1u);
    EXPECT_EQ(doc.m_repeats[0], (RepeatEntry{1, 3, 2, 0}));
    EXPECT_EQ(doc.m_instruments, Sample().m_instruments);
}

}  // namespace
}  // namespace brevanta
