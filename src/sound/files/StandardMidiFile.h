#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "FileIo.h"
#include "PlaybackStepper.h"

namespace brevanta::sound {

// The longest time between events a Standard MIDI File holds, in its millisecond ticks.
constexpr long long kMaxMidiFileMs = 0x0FFFFFFF;

// Writes a Standard MIDI File (format 0) from notes given as they come: the notes on channel 10
// at their exact times, each closed after an eighth of a step, velocity-0 notes left out, with
// the tempo (one step per quarter note) and the time signature (beats per bar over 4).
class MidiFileWriter {
  public:
    // Writes the header; the tempo and the time signature come from the schedule's period and
    // beats per bar.
    MidiFileWriter(SaveStream& out, int periodMs, int beatsPerBar);
    // A step's notes, in time order, after every earlier step's. False past kMaxMidiFileMs or
    // when the stream fails.
    bool Add(const std::vector<TimedNote>& notes);
    // Ends the track at endMs (or at its last note-off, if later) and writes its length.
    bool Finish(long long endMs);

  private:
    bool Event(long long tick, std::string_view bytes);

    SaveStream& m_out;
    long long m_noteTicks = 1;
    long long m_at = 0;        // the tick of the last event written
    long long m_lastTick = 0;  // the latest note-off
    std::uint64_t m_trackStart = 0;
    std::deque<TimedNote> m_pendingOffs;  // note-offs not yet due, in time order
};

}  // namespace brevanta::sound
