#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "OfflineRender.h"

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

struct Event {
    long long tick = 0;
    int order = 0;  // at the same tick: note-offs (0) before note-ons (1)
    std::string bytes;
};

}  // namespace

std::string StandardMidiFile(const PlaybackSchedule& schedule) {
    // A longer step (only a far-out tempo gives one) keeps its notes' times; only the tempo
    // shown is the longest a file can hold.
    const long long quarterTicks = std::clamp<long long>(schedule.periodMs, 1, kMaxQuarterMs);
    const long long noteTicks = std::max(1LL, quarterTicks / 8);
    constexpr char kNoteOn = static_cast<char>(0x99);
    constexpr char kNoteOff = static_cast<char>(0x89);

    std::vector<Event> events;
    events.reserve(2 * schedule.notes.size());
    long long lastTick = 0;
    for (const TimedNote& note : schedule.notes) {
        // A note-on of velocity 0 is a note-off in a file; playback sends it, but it sounds
        // nothing.
        if (note.velocity <= 0) {
            continue;
        }
        const long long tick = note.timeMs;
        const char key = static_cast<char>(note.note & 0x7F);
        events.push_back(
            {tick, 1, {kNoteOn, key, static_cast<char>(std::min(note.velocity, 127))}});
        events.push_back({tick + noteTicks, 0, {kNoteOff, key, 64}});
        lastTick = std::max(lastTick, tick + noteTicks);
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });

    std::string track;
    // Tempo, then the time signature: beats per bar quarter notes, a click every quarter.
    track += '\0';
    track += "\xFF\x51\x03";
    PutBigEndian(track, static_cast<std::uint32_t>(quarterTicks * 1000), 3);
    track += '\0';
    track += "\xFF\x58\x04";
    track.push_back(static_cast<char>(std::clamp(schedule.beatsPerBar, 1, 255)));
    track += "\x02\x18\x08";
    long long at = 0;
    for (const Event& event : events) {
        PutVarLen(track, static_cast<std::uint32_t>(event.tick - at));
        track += event.bytes;
        at = event.tick;
    }
    // The track lasts as long as the passes, so that a loop of the file keeps time.
    const long long endTick = std::max(lastTick, schedule.endMs);
    PutVarLen(track, static_cast<std::uint32_t>(endTick - at));
    track += "\xFF\x2F";
    track += '\0';

    std::string file = "MThd";
    PutBigEndian(file, 6, 4);
    PutBigEndian(file, 0, 2);  // format 0: one track
    PutBigEndian(file, 1, 2);
    PutBigEndian(file, static_cast<std::uint32_t>(quarterTicks), 2);
    file += "MTrk";
    PutBigEndian(file, static_cast<std::uint32_t>(track.size()), 4);
    file += track;
    return file;
}

}  // namespace brevanta::sound
