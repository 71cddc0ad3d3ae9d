/*
 * Copies a document's pattern into a PatternState and back, for undo steps and for telling whether
 * a save would differ. Playback progress stays out of the copy: passes is zeroed on capture,
 * ignored in comparison and taken from the live document on restore. A new pattern field has to be
 * added to both copying functions, and to SavesLike if a save writes it.
 */
#include "PatternState.h"

#include <algorithm>

namespace brevanta {

namespace {

// Leaves passes out, since it changes during playback without making it another section.
bool SameSection(const RepeatEntry& a, const RepeatEntry& b) {
    return a.fromLine == b.fromLine && a.toLine == b.toLine && a.count == b.count;
}

}  // namespace

// Volumes are compared exactly, and repeats in order. The four-iterator std::equal also finds
// lists of different lengths unequal, without reading past the shorter one.
bool PatternState::SavesLike(const PatternState& other) const {
    return instruments == other.instruments && volumes == other.volumes && tempo == other.tempo &&
           boxes == other.boxes && beatsPerBar == other.beatsPerBar &&
           unwantedColumns == other.unwantedColumns && endPointSet == other.endPointSet &&
           repeatPointSet == other.repeatPointSet && stopPointRow == other.stopPointRow &&
           stopPointColumn == other.stopPointColumn && highlighted == other.highlighted &&
           std::equal(repeats.begin(), repeats.end(), other.repeats.begin(), other.repeats.end(),
                      SameSection);
}

PatternState CapturePattern(const CBrevantaDoc& doc) {
    PatternState state;
    state.instruments = doc.m_instruments;
    state.volumes = doc.m_volumes;
    state.tempo = doc.m_tempo;
    state.boxes = doc.m_boxes;
    state.beatsPerBar = doc.m_beatsPerBar;
    state.unwantedColumns = doc.m_unwantedColumns;
    state.endPointSet = doc.m_endPointSet;
    state.repeatPointSet = doc.m_repeatPointSet;
    state.stopPointRow = doc.m_stopPointRow;
    state.stopPointColumn = doc.m_stopPointColumn;
    state.highlighted = doc.m_highlighted;
    state.repeats = doc.m_repeats;
    for (RepeatEntry& entry : state.repeats) {
        entry.passes = 0;
    }
    state.barLengthUnlocked = doc.m_barLengthUnlocked;
    return state;
}

void RestorePattern(CBrevantaDoc& doc, const PatternState& state) {
    // Works on a copy because state is const, and the passes must be looked up before
    // doc.m_repeats is replaced below.
    std::deque<RepeatEntry> repeats = state.repeats;
    for (RepeatEntry& entry : repeats) {
        // A live section with passes 2 hands that 2 to its restored twin; if its count has changed
        // there is no match and passes stays 0. Among identical sections the first match counts.
        auto same = std::find_if(doc.m_repeats.begin(), doc.m_repeats.end(),
                                 [&entry](const RepeatEntry& e) { return SameSection(e, entry); });
        if (same != doc.m_repeats.end()) {
            entry.passes = same->passes;
        }
    }
    doc.m_instruments = state.instruments;
    doc.m_volumes = state.volumes;
    doc.m_tempo = state.tempo;
    doc.m_boxes = state.boxes;
    doc.m_beatsPerBar = state.beatsPerBar;
    doc.m_unwantedColumns = state.unwantedColumns;
    doc.m_endPointSet = state.endPointSet;
    doc.m_repeatPointSet = state.repeatPointSet;
    doc.m_stopPointRow = state.stopPointRow;
    doc.m_stopPointColumn = state.stopPointColumn;
    doc.m_highlighted = state.highlighted;
    doc.m_repeats = std::move(repeats);
    doc.m_barLengthUnlocked = state.barLengthUnlocked;
}

}  // namespace brevanta
