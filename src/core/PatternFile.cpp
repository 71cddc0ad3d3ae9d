/*
 * Turns a document into text made of tagged sections and reads such text back. When saving,
 * WritePattern fills m_output line by line, and FileText settles the line ends before
 * WriteDocument hands the text to the file. When loading, ReadDocument fetches the text,
 * NotAPattern screens it, and SetInput cuts it into lines that ReadPattern walks with one shared
 * cursor, m_next and m_atEnd. Each section is looked up from the top, so the sections' order in
 * the file does not matter. CountSectionLines rewinds that cursor, so it has to run before
 * FindSection places it.
 */
#include "PatternFile.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>

#include "FileIo.h"

namespace brevanta {

namespace {

// Spaces by which the lines inside a section stand further in than its tags.
constexpr int kIndentStep = 5;

// Every section's key, as the writer writes them.
constexpr std::string_view kSectionKeys[] = {
    "Instruments", "Volumes",      "Tempo",     "Selected Boxes",   "Number Of Beats per Bar",
    "Stop Point",  "Repeat Point", "End Point", "Unwanted Columns", "Highlighted",
    "Repeats"};

// The white space of the "C" locale, spelled out so that the user's locale cannot change how a
// file reads.
bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view SkipCSpace(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) {
        ++i;
    }
    return text.substr(i);
}

std::string OpenTag(std::string_view key) {
    std::string tag = "<";
    tag += key;
    tag += '>';
    return tag;
}

std::string CloseTag(std::string_view key) {
    std::string tag = "</";
    tag += key;
    tag += '>';
    return tag;
}

// Twelve characters hold the longest int, "-2147483648" with its 11, so the conversion cannot run
// out of room. No terminator is written; the append goes by the end pointer.
void AppendInt(std::string& out, int value) {
    char digits[12];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// The file stores volumes as whole numbers, cut toward zero: 63.9 is written as 63. Converting a
// NaN or an out-of-range double to int is undefined in C++, so NaN becomes 0 and the rest is
// clamped, infinities included, before the cast.
int TruncatedVolume(double volume) {
    if (std::isnan(volume)) {
        return 0;
    }
    double cut = std::trunc(volume);
    cut = std::clamp(cut, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX));
    return static_cast<int>(cut);
}

}  // namespace

namespace {

// Drops spaces only; a tab stays, so a tag indented with a tab does not match in FindSection. The
// result is a view into text and lives no longer than it does.
std::string_view TrimmedView(std::string_view text) {
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string TrimSpaces(std::string_view text) {
    return std::string(TrimmedView(text));
}

// Exact match: "True", "1" and the empty text of a missing section all read as false.
bool ParseBool(std::string_view text) {
    return text == "true";
}

// Reads leading white space, one optional sign and digits, and ignores whatever follows: "12abc"
// is 12. Text without a digit in that place, such as an empty line or a tag, gives 0.
int ParseInt(std::string_view text) {
    text = SkipCSpace(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + (c - '0');
        // Stops one above INT_MAX, at 2147483648, so that negating it still reaches INT_MIN; a
        // positive value is brought down to INT_MAX by the last clamp. Holding it there also keeps
        // long long from overflowing, however many digits come.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;  // saturated; stays there
        }
    }
    if (negative) {
        value = -value;
    }
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What may stand between the parentheses of "nan(...)".
bool IsNanChar(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The prefix must be given in lower case, since only the text's letters are folded.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

// Digits with an optional point among them, at least one digit.
struct Mantissa {
    std::size_t length = 0;  // 0: there is none
    bool zero = true;
    // Where the first digit that is not 0 stands: 1 for the units, 2 for the tens, 0 for
    // the first place after the point, -1 for the second.
    long long order = 0;
};

// One pass finds both the length and the order. In "120.5" the 1 sets the order to 1, and the 2
// and the 0 raise it to 3; in "0.05" the 5 stands at place -2, which makes the order -1. A second
// point ends the number, and a point without digits counts as no mantissa.
Mantissa ReadMantissa(std::string_view text, bool (*isDigit)(char)) {
    Mantissa mantissa;
    bool anyDigit = false;
    bool point = false;
    long long place = 0;  // of the digit at hand, counted from the point
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        if (isDigit(text[i])) {
            anyDigit = true;
            if (point) {
                // This step comes before the test for the first nonzero digit, so that digit is
                // not counted twice: it sets the order, and only later digits before the point
                // raise it.
                --place;
            } else if (!mantissa.zero) {
                ++mantissa.order;
            }
            if (text[i] != '0' && mantissa.zero) {
                mantissa.zero = false;
                mantissa.order = point ? place + 1 : 1;
            }
        } else if (text[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    mantissa.length = anyDigit ? i : 0;
    return mantissa;
}

// An exponent after a mantissa: the marker, a sign and at least one digit; 0 characters
// when it is not whole (the number then ends before it). The value saturates.
std::size_t ExponentLength(std::string_view text, char marker, long long& exponent) {
    exponent = 0;
    // Setting bit 0x20 turns an upper-case letter into its lower-case form, so "E" and "P" match
    // too.
    if (text.empty() || (text[0] | 0x20) != marker) {
        return 0;
    }
    std::size_t i = 1;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t digits = i;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        // The cap keeps the sum from overflowing on a long run of digits, and is still far beyond
        // the range of a double.
        exponent = std::min(exponent * 10 + (text[i] - '0'), 1'000'000'000LL);
    }
    if (i == digits) {
        return 0;
    }
    exponent = negative ? -exponent : exponent;
    return i;
}

// The n-char-sequence of "nan(...)" as the C library makes it the payload: read as an
// unsigned number in C's notation (0x hexadecimal, 0 octal, else decimal), saturating, and
// kept only when the whole sequence is that number.
std::uint64_t NanPayload(std::string_view sequence) {
    unsigned base = 10;
    std::string_view digits = sequence;
    if (digits.size() > 1 && digits[0] == '0' && (digits[1] | 0x20) == 'x') {
        base = 16;
        // from_chars does not accept a "0x" prefix, even in base 16, so it has to go first.
        digits.remove_prefix(2);
    } else if (!digits.empty() && digits[0] == '0') {
        base = 8;
    }
    if (digits.empty()) {
        return 0;
    }
    std::uint64_t value = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                  static_cast<int>(base));
    // Also holds for a number too large for 64 bits, as from_chars then still moves past all its
    // digits. "12ab" stops at the "a" and gives 0, while "0x10" gives 16 and "010" gives 8.
    if (result.ptr != digits.data() + digits.size()) {
        return 0;
    }
    return result.ec == std::errc::result_out_of_range ? UINT64_MAX : value;
}

// The mask confines the payload to the bits below the quiet bit, so it can alter neither the sign
// nor the exponent, and the result stays a quiet NaN.
double QuietNan(std::uint64_t payload) {
    constexpr std::uint64_t kQuietNan = 0x7ff8000000000000;
    constexpr std::uint64_t kPayloadBits = 0x0007ffffffffffff;
    return std::bit_cast<double>(kQuietNan | (payload & kPayloadBits));
}

// A number without its sign: infinity, a NaN, hexadecimal or decimal; none when the text
// does not start with one.
std::optional<double> UnsignedReal(std::string_view text) {
    // Only the start is compared, so "infinity" is covered as well.
    if (StartsWithNoCase(text, "inf")) {
        return std::numeric_limits<double>::infinity();
    }
    if (StartsWithNoCase(text, "nan")) {
        std::string_view rest = text.substr(3);
        // Starts behind the opening parenthesis, which is checked only after the scan. If it or
        // the closing one is absent, the text still counts as a plain NaN with payload 0.
        std::size_t i = 1;
        while (i < rest.size() && IsNanChar(rest[i])) {
            ++i;
        }
        if (!rest.empty() && rest[0] == '(' && i < rest.size() && rest[i] == ')') {
            return QuietNan(NanPayload(rest.substr(1, i - 1)));
        }
        return QuietNan(0);
    }

    bool hex = false;
    std::string_view mantissa = text;
    if (text.size() > 1 && text[0] == '0' && (text[1] | 0x20) == 'x') {
        hex = true;
        mantissa.remove_prefix(2);
    }
    const Mantissa digits = ReadMantissa(mantissa, hex ? IsHexDigit : IsDigit);
    if (digits.length == 0) {
        // "0x" with no hexadecimal digit after it is the number 0.
        return hex ? std::optional<double>(0.0) : std::nullopt;
    }
    // Zero whatever its exponent. Returning here means the order used below comes from a mantissa
    // that has a nonzero digit.
    if (digits.zero) {
        return 0.0;
    }
    long long exponent = 0;
    // An exponent that is not whole adds nothing to the length: "2e+" is read as "2".
    const std::size_t length =
        digits.length + ExponentLength(mantissa.substr(digits.length), hex ? 'p' : 'e', exponent);

    double value = 0.0;
    const char* end = mantissa.data() + length;
    auto result = std::from_chars(mantissa.data(), end, value,
                                  hex ? std::chars_format::hex : std::chars_format::general);
    // from_chars reports both ends of the range with this one error and leaves value unchanged, so
    // the size is judged from order and exponent. "1e400" gives 1 + 400 = 401 and becomes
    // infinity; "1e-400" gives -399 and becomes 0. A hexadecimal digit is worth four binary
    // places, and its exponent counts in twos, hence the factor 4.
    if (result.ec == std::errc::result_out_of_range) {
        // Too large becomes infinity, too small zero, as the C library rounds them.
        const long long order = digits.order * (hex ? 4 : 1) + exponent;
        return order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return value;
}

}  // namespace

double ParseReal(std::string_view text) {
    // Read here rather than by the C library, so that every system reads a file alike: in the
    // "C" locale whatever the user's, and with hexadecimal, which not every C library reads.
    text = SkipCSpace(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const std::optional<double> magnitude = UnsignedReal(text);
    if (!magnitude) {
        return 0.0;  // the sign alone is no number
    }
    // copysign carries the sign to a zero and a NaN too, so "-0" stays negative zero.
    return negative ? std::copysign(*magnitude, -1.0) : *magnitude;
}

// Indents first and steps in afterwards, while WriteCloseTag steps back first, so both tags of a
// pair line up. The two must be called in pairs, or all later lines shift. The max keeps a
// negative indentation from turning into a huge unsigned count.
void PatternFile::WriteOpenTag(std::string_view key) {
    m_output.append(static_cast<std::size_t>(std::max(m_indentation, 0)), ' ');
    m_indentation += kIndentStep;
    m_output += OpenTag(key);
    EndLine();
}

void PatternFile::WriteCloseTag(std::string_view key) {
    m_indentation -= kIndentStep;
    m_output.append(static_cast<std::size_t>(std::max(m_indentation, 0)), ' ');
    m_output += CloseTag(key);
    EndLine();
}

void PatternFile::WriteValueLine(int value) {
    m_output.append(static_cast<std::size_t>(std::max(m_indentation, 0)), ' ');
    AppendInt(m_output, value);
    EndLine();
}

void PatternFile::WriteBoolLine(bool flag) {
    m_output.append(static_cast<std::size_t>(std::max(m_indentation, 0)), ' ');
    m_output += flag ? "true" : "false";
    EndLine();
}

// Grid lines are not indented, and each number is followed by a space, the last one too.
// ReadBoxGrid trims the line, so that final space does not become another cell.
void PatternFile::WriteBoxGrid(const BoxGrid& boxes) {
    for (int row = 0; row < kStoredRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            AppendInt(m_output, boxes[row][column]);
            m_output += ' ';
        }
        EndLine();
    }
}

// Entries beyond kMaxRepeats are not written; ReadRepeats applies the same limit.
void PatternFile::WriteRepeats(const std::deque<RepeatEntry>& repeats) {
    const std::size_t count = std::min(repeats.size(), static_cast<std::size_t>(kMaxRepeats));
    for (std::size_t i = 0; i < count; ++i) {
        const RepeatEntry& entry = repeats[i];
        AppendInt(m_output, entry.fromLine);
        m_output += ' ';
        AppendInt(m_output, entry.toLine);
        m_output += ' ';
        AppendInt(m_output, entry.count);
        EndLine();
    }
}

// The keys here must match those ReadPattern looks up and those in kSectionKeys, letter for
// letter. Sections whose lines are counted must stay at the outer level, because CountSectionLines
// compares tags without trimming.
void PatternFile::WritePattern(const CBrevantaDoc& doc) {
    WriteOpenTag("Instruments");
    for (int instrument : doc.m_instruments) {
        WriteValueLine(instrument);
    }
    WriteCloseTag("Instruments");

    WriteOpenTag("Volumes");
    for (double volume : doc.m_volumes) {
        WriteValueLine(TruncatedVolume(volume));
    }
    WriteCloseTag("Volumes");

    WriteOpenTag("Tempo");
    WriteValueLine(doc.m_tempo);
    WriteCloseTag("Tempo");

    WriteOpenTag("Selected Boxes");
    WriteBoxGrid(doc.m_boxes);
    WriteCloseTag("Selected Boxes");

    WriteOpenTag("Number Of Beats per Bar");
    WriteValueLine(doc.m_beatsPerBar);
    WriteCloseTag("Number Of Beats per Bar");

    WriteOpenTag("Stop Point");
    // Column, then row, directly after the tag: ReadPattern takes the two lines that follow it, so
    // the nested sections have to come later.
    WriteValueLine(doc.m_stopPointColumn);
    WriteValueLine(doc.m_stopPointRow);
    WriteOpenTag("Repeat Point");
    WriteBoolLine(doc.m_repeatPointSet);
    WriteCloseTag("Repeat Point");
    WriteOpenTag("End Point");
    WriteBoolLine(doc.m_endPointSet);
    WriteCloseTag("End Point");
    WriteCloseTag("Stop Point");

    WriteOpenTag("Unwanted Columns");
    WriteValueLine(doc.m_unwantedColumns);
    WriteCloseTag("Unwanted Columns");

    WriteOpenTag("Highlighted");
    for (int mark : doc.m_highlighted) {
        WriteValueLine(mark);
    }
    WriteCloseTag("Highlighted");

    WriteOpenTag("Repeats");
    WriteRepeats(doc.m_repeats);
    WriteCloseTag("Repeats");
}

std::string PatternFile::Serialize(const CBrevantaDoc& doc) {
    PatternFile file;
    file.m_output.reserve(2048);
    file.WritePattern(doc);
    // A member is not moved implicitly on return; without the move the whole text would be copied.
    return std::move(file.m_output);
}

// The lines are views into content, which must outlive their use. "a\r\nb\n" becomes "a", "b" and
// an empty line; empty content still gives one empty line.
void PatternFile::SetInput(std::string_view content) {
    // A line ends at a line feed; a carriage return right before it belongs to the
    // line break. After a final line feed comes one more, empty, line.
    m_lines.clear();
    std::size_t start = 0;
    while (true) {
        std::size_t feed = content.find('\n', start);
        if (feed == std::string_view::npos) {
            m_lines.push_back(content.substr(start));
            break;
        }
        std::size_t end = feed;
        // The first test keeps an empty line from looking at the character before its start.
        if (end > start && content[end - 1] == '\r') {
            --end;
        }
        m_lines.push_back(content.substr(start, end - start));
        start = feed + 1;
    }
    RestartInput();
}

void PatternFile::RestartInput() {
    m_next = 0;
    m_atEnd = m_lines.empty();
}

// m_atEnd is set as the last line is handed out, so loops that test it see each line once. Past
// the end the result is empty, which the parsers turn into 0 or false.
std::string_view PatternFile::ReadLine() {
    if (m_atEnd) {
        return {};
    }
    std::string_view line = m_lines[m_next++];
    if (m_next >= m_lines.size()) {
        m_atEnd = true;
    }
    return line;
}

std::string PatternFile::ReadTrimmedLine() {
    return TrimSpaces(ReadLine());
}

// Counts the lines between the two tags. It starts at -1 because the opening tag's own line is
// counted too: a tag, three values and the closing tag give 3. A section that is not found gives
// -1, so the callers' loops do not run; without a closing tag, the lines up to the end of the text
// count.
int PatternFile::CountSectionLines(std::string_view key) {
    const std::string open = OpenTag(key);
    const std::string close = CloseTag(key);
    RestartInput();
    int count = -1;
    bool seen = false;
    while (!m_atEnd) {
        std::string_view line = ReadLine();
        if (line == open) {
            seen = true;
        }
        if (line == close) {
            break;
        }
        if (seen) {
            ++count;
        }
    }
    RestartInput();
    return count;
}

// Leaves the cursor on the line after the tag. When there is no such tag the cursor is at the end,
// and the reads that follow return empty lines. Tags are trimmed here, so the nested, indented
// ones are found too.
void PatternFile::FindSection(std::string_view key) {
    const std::string open = OpenTag(key);
    RestartInput();
    while (!m_atEnd) {
        if (TrimmedView(ReadLine()) == open) {
            return;
        }
    }
}

BoxGrid PatternFile::ReadBoxGrid(std::string_view key) {
    BoxGrid grid{};
    int lines = CountSectionLines(key);
    FindSection(key);
    for (int k = 1; k <= std::min(lines, kStoredRows); ++k) {
        std::string_view line = TrimmedView(ReadLine());
        // Each line starts with an empty piece, so piece i goes to column i; an
        // empty piece (two spaces in a row) reads as 0 like a cell never reached.
        int piece = 1;
        std::size_t start = 0;
        while (piece <= kColumns) {
            std::size_t space = line.find(' ', start);
            std::string_view text =
                line.substr(start, space == std::string_view::npos ? space : space - start);
            // "1 0  2" fills the first four columns with 1, 0, 0 and 2. Columns the line does not
            // reach keep the 0 of the grid's initial value.
            grid[k - 1][piece - 1] = ParseInt(text);
            if (space == std::string_view::npos) {
                break;
            }
            start = space + 1;
            ++piece;
        }
    }
    return grid;
}

void PatternFile::ReadRepeats(std::string_view key, CBrevantaDoc& doc) {
    int lines = CountSectionLines(key);
    FindSection(key);
    // The old list goes even when the text has no such section.
    doc.ClearRepeats();
    for (int k = 0; k < std::min(lines, kMaxRepeats); ++k) {
        // Every space moves on one field; characters past the third field are dropped.
        std::string_view line = TrimmedView(ReadLine());
        std::string_view fields[3];
        std::size_t field = 0;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= line.size() && field < 3; ++i) {
            // The end of the line closes a field just as a space does. "1  2 3" gives "1", an
            // empty field and "2", which read as 1, 0 and 2; fields not reached also read as 0.
            if (i == line.size() || line[i] == ' ') {
                fields[field++] = line.substr(start, i - start);
                start = i + 1;
            }
        }
        doc.AppendRepeat(ParseInt(fields[0]), ParseInt(fields[1]), ParseInt(fields[2]));
    }
}

void PatternFile::ReadPattern(CBrevantaDoc& doc) {
    int lines = CountSectionLines("Instruments");
    FindSection("Instruments");
    // A shorter section leaves the remaining slots as the document had them.
    for (int k = 0; k < std::min(lines, kSlots); ++k) {
        doc.m_instruments[k] = ParseInt(TrimmedView(ReadLine()));
    }

    lines = CountSectionLines("Volumes");
    FindSection("Volumes");
    for (int k = 0; k < std::min(lines, kSlots); ++k) {
        double volume = ParseReal(TrimmedView(ReadLine()));
        // ParseReal can return infinity or NaN, which must not reach the document as a volume.
        doc.m_volumes[k] = std::isfinite(volume) ? volume : 0.0;
    }

    FindSection("Tempo");
    doc.m_tempo = ParseInt(TrimmedView(ReadLine()));

    ReadRepeats("Repeats", doc);

    FindSection("Stop Point");
    doc.m_stopPointColumn = ParseInt(TrimmedView(ReadLine()));
    doc.m_stopPointRow = ParseInt(TrimmedView(ReadLine()));

    FindSection("End Point");
    doc.m_endPointSet = ParseBool(TrimmedView(ReadLine()));

    FindSection("Repeat Point");
    doc.m_repeatPointSet = ParseBool(TrimmedView(ReadLine()));

    FindSection("Number Of Beats per Bar");
    doc.m_beatsPerBar = ParseInt(TrimmedView(ReadLine()));

    FindSection("Highlighted");
    // These lines are taken uncounted, one for each mark the document holds.
    for (int& mark : doc.m_highlighted) {
        mark = ParseInt(TrimmedView(ReadLine()));
    }

    FindSection("Unwanted Columns");
    doc.m_unwantedColumns = ParseInt(TrimmedView(ReadLine()));

    doc.m_boxes = ReadBoxGrid("Selected Boxes");

    // The bar length divides and sizes the grid everywhere: keep it drawable.
    if (doc.m_beatsPerBar < 3 || doc.m_beatsPerBar > 10) {
        doc.m_beatsPerBar = 4;
    }
    // Needs the bar length already corrected above, since it divides by it: a 0 from a missing
    // section would otherwise reach the remainder.
    if (doc.m_unwantedColumns < 0 || doc.m_unwantedColumns > kColumns - doc.m_beatsPerBar) {
        doc.m_unwantedColumns = kColumns % doc.m_beatsPerBar;
    }

    doc.m_barLengthUnlocked = 0;
}

// Overwrites doc in place and reports nothing, so callers screen the text with NotAPattern first.
// The views into content end with the local file object.
void PatternFile::Parse(std::string_view content, CBrevantaDoc& doc) {
    PatternFile file;
    file.SetInput(content);
    file.ReadPattern(doc);
}

// Returns the reason for refusing the text, or an empty string to accept it. One known opening tag
// is enough; a closing tag does not count, as its key would start with a slash.
std::string PatternFile::NotAPattern(std::string_view content) {
    if (content.find('\0') != std::string_view::npos) {
        return "it is not a pattern file (it holds binary data)";
    }
    PatternFile file;
    file.SetInput(content);
    for (std::string_view line : file.m_lines) {
        // As FindSection finds a tag: the whole line, spaces trimmed.
        line = TrimmedView(line);
        if (line.size() < 3 || line.front() != '<' || line.back() != '>') {
            continue;
        }
        const std::string_view key = line.substr(1, line.size() - 2);
        if (std::find(std::begin(kSectionKeys), std::end(kSectionKeys), key) !=
            std::end(kSectionKeys)) {
            return {};
        }
    }
    return "it is not a pattern file (none of a pattern's sections is in it)";
}

std::string PatternFile::FileText(const CBrevantaDoc& doc) {
#ifdef _WIN32
    // Pattern files on Windows have the platform's line ends.
    std::string text;
    for (char c : Serialize(doc)) {
        if (c == '\n') {
            text += '\r';
        }
        text += c;
    }
    return text;
#else
    return Serialize(doc);
#endif
}

// The whole text is built before the file is touched.
FileResult PatternFile::WriteDocument(const std::string& path, const CBrevantaDoc& doc) {
    return WriteFileAtomically(path, FileText(doc));
}

// Reading and screening both come before Parse, so on failure doc is left as it was.
FileResult PatternFile::ReadDocument(const std::string& path, CBrevantaDoc& doc) {
    std::string content;
    FileResult result = ReadWholeFile(path, kMaxPatternFileSize, content);
    if (!result.ok) {
        return result;
    }
    if (std::string refused = NotAPattern(content); !refused.empty()) {
        return OpenFailure(path, refused);
    }
    Parse(content, doc);
    return result;
}

}  // namespace brevanta
