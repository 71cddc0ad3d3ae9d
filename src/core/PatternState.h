#pragma once

#include <array>
#include <deque>

#include "BrevantaDoc.h"

namespace brevanta {

// Everything of a document's pattern that a save writes, and the bar-length lock that
// goes with it: what one undo step puts back. A few hundred bytes.
struct PatternState {
    std::array<int, kSlots> instruments{};
    std::array<double, kSlots> volumes{};
    int tempo = 0;
    BoxGrid boxes{};
    int beatsPerBar = 0;
    int unwantedColumns = 0;
    bool endPointSet = false;
    bool repeatPointSet = false;
    int stopPointRow = 0;
    int stopPointColumn = 0;
    std::array<int, kMarks> highlighted{};
    std::deque<RepeatEntry> repeats;  // passes always 0
    int barLengthUnlocked = 0;

    // Whether a save would write the two differently; the lock is not saved.
    bool SavesLike(const PatternState& other) const;
};

PatternState CapturePattern(const CBrevantaDoc& doc);

// Puts a captured pattern back. The modified flag and the path stay. A repeat section that
// is still there keeps how far playback has counted its passes.
void RestorePattern(CBrevantaDoc& doc, const PatternState& state);

}  // namespace brevanta
