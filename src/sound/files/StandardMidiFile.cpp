#include "StandardMidiFile.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brevanta::sound {

namespace {

// A quarter note holds one step and a tick lasts one millisecond: the division is the period
// in ticks and the tempo the period in microseconds, so every step time, a whole number of
// milliseconds, is a whole tick. The tempo's 24 bits hold periods up to 16.7 s.
constexpr long long kMaxQuarterMs = 0xFFFFFF / 1000;

void PutBigEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// A variable-length quantity: seven bits a byte, most significant first.
void PutVarLen(std::string& out, std::uint32_t value) {
    char bytes[5];
    int count = 0;
    do {
        bytes[count++] = static_cast<char>(value & 0x7F);
        value >>= 7;
    } while (value);
    while (count > 1) {
        out.push_back(static_cast<char>(bytes[--count] | 0x80));
    }
    out.push_back(bytes[0]);
}

}  // namespace

MidiFileWriter::MidiFileWriter(SaveStream& out, int periodMs, int beatsPerBar) : m_out(out) {
    // A longer step (only a far-out tempo gives one) keeps its notes' times; only the tempo
    // shown is the longest a file can hold.
    const long long quarterTicks = std::clamp<long long>(periodMs, 1, kMaxQuarterMs);
    m_noteTicks = std::max(1LL, quarterTicks / 8);
    std::string head = "MThd";
    PutBigEndian(head, 6, 4);
    PutBigEndian(head, 0, 2);  // format 0: one track
    PutBigEndian(head, 1, 2);
    PutBigEndian(head, static_cast<std::uint32_t>(quarterTicks), 2);
    head += "MTrk";
    PutBigEndian(head, 0, 4);  // the track's length, written by Finish
    m_trackStart = out.Size() + head.size();
    // Tempo, then the time signature: beats per bar quarter notes, a click every quarter.
    head += '\0';
    head += "\xFF\x51\x03";
    PutBigEndian(head, static_cast<std::uint32_t>(quarterTicks * 1000), 3);
    head += '\0';
    head += "\xFF\x58\x04";
    head.push_back(static_cast<char>(std::clamp(beatsPerBar, 1, 255)));
    head += "\x02\x18\x08";
    m_out.Append(head);
}

bool MidiFileWriter::Event(long long tick, std::string_view bytes) {
    if (tick > kMaxMidiFileMs) {
        return false;
    }
    std::string event;
    PutVarLen(event, static_cast<std::uint32_t>(tick - m_at));
    event += bytes;
    m_at = tick;
    return m_out.Append(event);
}

bool MidiFileWriter::Add(const std::vector<TimedNote>& notes) {
    constexpr char kNoteOn = static_cast<char>(0x99);
    constexpr char kNoteOff = static_cast<char>(0x89);
    for (const TimedNote& note : notes) {
        // A note-on of velocity 0 is a note-off in a file; playback sends it, but it sounds
        // nothing.
        if (note.velocity <= 0) {
            continue;
        }
        // Every note lasts as long, so the note-offs fall due in the order of their notes; at
        // the same tick a note-off goes before a note-on.
        while (!m_pendingOffs.empty() && m_pendingOffs.front().timeMs <= note.timeMs) {
            const TimedNote off = m_pendingOffs.front();
            m_pendingOffs.pop_front();
            const char bytes[] = {kNoteOff, static_cast<char>(off.note & 0x7F), 64};
            if (!Event(off.timeMs, std::string_view(bytes, sizeof bytes))) {
                return false;
            }
        }
        const char bytes[] = {kNoteOn, static_cast<char>(note.note & 0x7F),
                              static_cast<char>(std::min(note.velocity, 127))};
        if (!Event(note.timeMs, std::string_view(bytes, sizeof bytes))) {
            return false;
        }
        m_pendingOffs.push_back({note.timeMs + m_noteTicks, note.note, 0});
        m_lastTick = std::max(m_lastTick, note.timeMs + m_noteTicks);
    }
    return true;
}

bool MidiFileWriter::Finish(long long endMs) {
    constexpr char kNoteOff = static_cast<char>(0x89);
    for (const TimedNote& off : m_pendingOffs) {
        const char bytes[] = {kNoteOff, static_cast<char>(off.note & 0x7F), 64};
        if (!Event(off.timeMs, std::string_view(bytes, sizeof bytes))) {
            return false;
        }
    }
    m_pendingOffs.clear();
    // The track lasts as long as the passes, so that a loop of the file keeps time.
    if (!Event(std::max(m_lastTick, endMs), std::string_view("\xFF\x2F\0", 3))) {
        return false;
    }
    std::string length;
    PutBigEndian(length, static_cast<std::uint32_t>(m_out.Size() - m_trackStart), 4);
    return m_out.Overwrite(m_trackStart - 4, length);
}

}  // namespace brevanta::sound
