#pragma once

#include <array>
#include <deque>
#include <string>

#include "ViewLock.h"

namespace brevanta {

// 19 rows by 29 columns; the box in row r, column c (both from 1) is [r - 1][c - 1].
// Rows 1-8 are the upper strip, 9 and 10 the gap band, 11-18 the lower strip.
using BoxGrid = std::array<std::array<int, 29>, 19>;

struct RepeatEntry {
    int fromLine = 0;
    int toLine = 0;
    int count = 0;
    int passes = 0;

    bool operator==(const RepeatEntry&) const = default;
};

constexpr int kColumns = 28;
constexpr int kSlots = 8;
constexpr int kMarks = 20;
constexpr int kStoredRows = 18;
constexpr int kUpperStrip = 1;
constexpr int kLowerStrip = 11;
constexpr int kNoStopPoint = -345666;

// A new pattern's instrument slots and volumes; "Set Default" brings back the same.
inline constexpr std::array<int, kSlots> kDefaultInstruments = {0, 2, 4, 6, 8, 10, 12, 14};
inline constexpr std::array<double, kSlots> kDefaultVolumes = {126.0, 126.0, 126.0, 126.0,
                                                               126.0, 126.0, 126.0, 126.0};

// Result of an open or save step; message is for the user and names file and reason.
struct FileResult {
    bool ok = true;
    std::string message;

    static FileResult Success() { return {}; }
    static FileResult Failure(std::string text) { return {false, std::move(text)}; }
};

class CBrevantaDoc {
  public:
    CBrevantaDoc();

    std::array<int, kSlots> m_instruments;
    std::array<double, kSlots> m_volumes;
    int m_tempo;
    BoxGrid m_boxes;
    int m_beatsPerBar;
    int m_unwantedColumns;
    bool m_endPointSet;
    bool m_repeatPointSet;
    int m_stopPointRow;
    int m_stopPointColumn;
    std::array<int, kMarks> m_highlighted;
    std::deque<RepeatEntry> m_repeats;
    int m_barLengthUnlocked;

    // Bar layout.
    int UsedColumns() const { return kColumns - m_unwantedColumns; }
    int BarsPerStrip() const { return UsedColumns() / m_beatsPerBar; }
    int BarLineCount() const { return 2 * BarsPerStrip() + 2; }
    // Bar line at the right edge of column c of strip s, or -1 when c ends no bar.
    int BarLineOfColumn(int column, int strip) const;

    int& Box(int row, int column) { return m_boxes[row - 1][column - 1]; }
    int Box(int row, int column) const { return m_boxes[row - 1][column - 1]; }

    // Repeat table.
    void AddRepeat(int firstLine, int secondLine, int count);
    void AppendRepeat(int fromLine, int toLine, int count);
    RepeatEntry* FindRepeatByToLine(int line);
    const RepeatEntry* FindRepeatByLine(int line) const;
    bool RemoveRepeatByLine(int line, RepeatEntry* removed = nullptr);
    void ClearRepeats() { m_repeats.clear(); }

    // Framework side of the document.
    bool IsModified() const { return m_modified; }
    void SetModifiedFlag(bool modified = true) {
        m_modified = modified;
        m_marks += modified ? 1 : 0;
    }
    // How often the pattern has been marked modified: tells whether an edit marked it while
    // the flag stays as it is (raised already, and seen meanwhile by whoever asks).
    unsigned long long MarkCount() const { return m_marks; }
    const std::string& GetPathName() const { return m_path; }
    // A pattern put back from elsewhere (a recovery copy) belongs to this file.
    void SetPathName(std::string path) { m_path = std::move(path); }

    // Keeps the pattern; only forgets the path and the modified flag.
    bool OnNewDocument();
    // On failure the pattern, path and flag are kept and the message says why.
    FileResult OnOpenDocument(const std::string& path);
    FileResult OnSaveDocument(const std::string& path);

    // The lock over this pattern and its view while playback steps on a thread of its own.
    ViewLock& Lock() const { return m_lock; }

  private:
    mutable ViewLock m_lock;
    bool m_modified = false;
    unsigned long long m_marks = 0;
    std::string m_path;
};

}  // namespace brevanta
