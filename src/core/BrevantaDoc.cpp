/*
 * Holds a pattern's starting values, its bar line numbering and its repeat table, and ties the
 * document to its file. Opening and saving go through PatternFile, and the path and modified flag
 * change only after that succeeds.
 */
#include "BrevantaDoc.h"

#include <algorithm>

#include "PatternFile.h"

namespace brevanta {

CBrevantaDoc::CBrevantaDoc()
    : m_instruments(kDefaultInstruments),
      m_volumes(kDefaultVolumes),
      m_tempo(70),
      m_boxes{},
      m_beatsPerBar(4),
      m_unwantedColumns(0),
      m_endPointSet(false),
      m_repeatPointSet(false),
      m_stopPointRow(kNoStopPoint),
      m_stopPointColumn(kNoStopPoint),
      m_highlighted{},
      m_barLengthUnlocked(1) {}

int CBrevantaDoc::BarLineOfColumn(int column, int strip) const {
    if (m_beatsPerBar <= 0 || column % m_beatsPerBar != 0) {
        return -1;
    }
    int line = column / m_beatsPerBar;
    return strip == kLowerStrip ? line + BarsPerStrip() + 1 : line;
}

// Orders the two lines, so 9 and 2 are stored as 2 to 9, and goes in front, where the searches
// below meet it first. AppendRepeat keeps the given order.
void CBrevantaDoc::AddRepeat(int firstLine, int secondLine, int count) {
    m_repeats.push_front(
        {std::min(firstLine, secondLine), std::max(firstLine, secondLine), count, 0});
}

void CBrevantaDoc::AppendRepeat(int fromLine, int toLine, int count) {
    m_repeats.push_back({fromLine, toLine, count, 0});
}

RepeatEntry* CBrevantaDoc::FindRepeatByToLine(int line) {
    auto it = std::find_if(m_repeats.begin(), m_repeats.end(),
                           [line](const RepeatEntry& e) { return e.toLine == line; });
    return it == m_repeats.end() ? nullptr : &*it;
}

const RepeatEntry* CBrevantaDoc::FindRepeatByLine(int line) const {
    auto it = std::find_if(m_repeats.begin(), m_repeats.end(), [line](const RepeatEntry& e) {
        return e.fromLine == line || e.toLine == line;
    });
    return it == m_repeats.end() ? nullptr : &*it;
}

bool CBrevantaDoc::RemoveRepeatByLine(int line, RepeatEntry* removed) {
    auto it = std::find_if(m_repeats.begin(), m_repeats.end(), [line](const RepeatEntry& e) {
        return e.fromLine == line || e.toLine == line;
    });
    if (it == m_repeats.end()) {
        return false;
    }
    if (removed) {
        *removed = *it;
    }
    // Removes the first match only. Pointers from the find methods must not be used after this,
    // even those to other entries.
    m_repeats.erase(it);
    return true;
}

// Sets the flag directly, so the mark count is left as it was.
bool CBrevantaDoc::OnNewDocument() {
    m_path.clear();
    m_modified = false;
    return true;
}

FileResult CBrevantaDoc::OnOpenDocument(const std::string& path) {
    FileResult result = PatternFile::ReadDocument(path, *this);
    if (result.ok) {
        m_path = path;
        m_modified = false;
    }
    return result;
}

FileResult CBrevantaDoc::OnSaveDocument(const std::string& path) {
    FileResult result = PatternFile::WriteDocument(path, *this);
    if (result.ok) {
        m_path = path;
        m_modified = false;
    }
    return result;
}

}  // namespace brevanta
