#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "BrevantaDoc.h"

namespace brevanta {

// A pattern file is under 2 KB; anything this large is not one.
constexpr std::size_t kMaxPatternFileSize = 1024 * 1024;
// Twenty bar lines make ten sections at most. A file's repeat lines beyond this many are
// ignored like its other surplus lines, and no more are written, so that whatever is saved
// stays far below the size limit above and opens again.
constexpr int kMaxRepeats = 4096;

// Removes spaces (only code 32) from both ends.
std::string TrimSpaces(std::string_view text);
// true only for exactly "true".
bool ParseBool(std::string_view text);
// As atoi, saturating at the 32-bit limits instead of overflowing.
int ParseInt(std::string_view text);
// As atof in the "C" locale, the same on every system (as the GNU C library reads it).
double ParseReal(std::string_view text);

// The object of one save or one open: the text written, or the lines read.
// Reading works on the file's lines held in memory, read once, so a file that
// changes while it is read never gives a mix of two versions.
class PatternFile {
  public:
    // Writer.
    void WriteOpenTag(std::string_view key);
    void WriteCloseTag(std::string_view key);
    void WriteValueLine(int value);
    void WriteBoolLine(bool flag);
    void WriteBoxGrid(const BoxGrid& boxes);
    void WriteRepeats(const std::deque<RepeatEntry>& repeats);
    void WritePattern(const CBrevantaDoc& doc);
    const std::string& Output() const { return m_output; }
    int Indentation() const { return m_indentation; }

    // Reader.
    void SetInput(std::string_view content);
    void RestartInput();
    int CountSectionLines(std::string_view key);
    void FindSection(std::string_view key);
    std::string ReadTrimmedLine();
    BoxGrid ReadBoxGrid(std::string_view key);
    void ReadRepeats(std::string_view key, CBrevantaDoc& doc);
    void ReadPattern(CBrevantaDoc& doc);

    // The whole file as text, and a text read into a document.
    static std::string Serialize(const CBrevantaDoc& doc);
    // The bytes a save writes: the text with this system's line ends.
    static std::string FileText(const CBrevantaDoc& doc);
    static void Parse(std::string_view content, CBrevantaDoc& doc);

    // Why a file's text cannot be a pattern, or empty when it can: a pattern holds no NUL
    // byte and at least one section's opening tag where the reader finds it. The reader
    // takes whatever else such a file holds, but a picture, a log or an empty file is not
    // opened as a pattern (and so never saved over as one).
    static std::string NotAPattern(std::string_view content);

    // Disk steps used by the document. Saving replaces the target only once the
    // whole new file is on disk; opening refuses files that cannot be patterns.
    static FileResult WriteDocument(const std::string& path, const CBrevantaDoc& doc);
    static FileResult ReadDocument(const std::string& path, CBrevantaDoc& doc);

  private:
    std::string_view ReadLine();
    void EndLine() { m_output += '\n'; }

    std::string m_output;
    int m_indentation = 0;

    std::vector<std::string_view> m_lines;
    std::size_t m_next = 0;
    bool m_atEnd = false;
};

}  // namespace brevanta
