#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BrevantaDoc.h"

namespace brevanta::sound {

// Offline rendering: a pattern played by the view's own stepper on a virtual clock, into a
// WAV file through the built-in synth or into a Standard MIDI File. The document is read,
// never changed: playback runs on a copy, from the start, with every repeat section's pass
// counter at 0.

constexpr int kDefaultLoops = 1;
constexpr long long kDefaultTimeLimitMs = 10 * 60 * 1000;
constexpr int kDefaultRenderRate = 44100;
constexpr int kMinRenderRate = 8000;
constexpr int kMaxRenderRate = 192000;
// The synth's tail after the last pass is cut here if it has not died away sooner.
constexpr int kMaxTailMs = 3000;

struct TimedNote {
    long long timeMs = 0;
    int note = 0;
    int velocity = 0;  // 0 is sent as playback sends it: a note-off to a synth
    bool operator==(const TimedNote&) const = default;
};

// What playback sends, and when, for a number of passes through the pattern.
struct PlaybackSchedule {
    int periodMs = 0;              // the step period playback runs at (at least 1 ms)
    int beatsPerBar = 4;           // columns per bar
    long long steps = 0;           // steps played; step k comes at k periods
    std::vector<TimedNote> notes;  // in the order playback sends them
    // The end of the last pass: where the next pass would start, one period after the
    // end point's step, or the time limit.
    long long endMs = 0;
    int passes = 0;            // passes begun
    bool timeLimited = false;  // the passes asked for did not end within the time limit
};

// Runs playback of doc from the start for `loops` passes (at least 1). A pass ends when
// playback goes back to the beginning from the end of the lower strip or from the repeat
// point, or stops at the end point; a repeat section's jump back stays inside it.
PlaybackSchedule SchedulePlayback(const CBrevantaDoc& doc, int loops,
                                  long long timeLimitMs = kDefaultTimeLimitMs);

enum class SampleFormat { Pcm16, Float32 };

// Told how far the work is, 0 to 1, on the rendering thread every few thousand frames (a
// fraction of a second of audio); returning false cancels the render, and nothing is written.
using RenderProgress = std::function<bool(double done)>;

struct RenderOptions {
    int loops = kDefaultLoops;
    long long timeLimitMs = kDefaultTimeLimitMs;
    int sampleRate = kDefaultRenderRate;
    SampleFormat format = SampleFormat::Pcm16;
    std::string soundfont;  // empty: BREVANTA_SOUNDFONT, then the system's GM soundfont
    std::string soundfontSource = "--soundfont";  // where soundfont was chosen, for messages
    RenderProgress progress;                      // may be empty
};

enum class RenderStatus { Done, Cancelled, Failed };

struct RenderResult {
    RenderStatus status = RenderStatus::Done;
    std::string error;    // why it failed, for the user
    std::string warning;  // done, but the user should know (the time limit cut playback)
    PlaybackSchedule schedule;
    long long tailMs = 0;   // WAV: how long the synth sounded after the last pass
    long long frames = 0;   // WAV: frames in the file
    std::string soundfont;  // WAV: the soundfont used

    bool Done() const { return status == RenderStatus::Done; }
};

// Renders doc to the bytes of a stereo WAV file at the options' rate: every note starts on
// the sample of its step, round(time × rate / 1000), and the same input gives the same bytes.
RenderResult RenderWav(const CBrevantaDoc& doc, const RenderOptions& options, std::string& wav);

// The same into a file, written whole or not at all: a failure or a cancel leaves the target
// as it was.
RenderResult RenderWavFile(const CBrevantaDoc& doc, const RenderOptions& options,
                           const std::string& path);

// A Standard MIDI File (format 0) of a schedule: the notes on channel 10 at their exact
// times, each closed after an eighth of a step, velocity-0 notes left out, with the tempo
// (one step per quarter note) and the time signature (beats per bar over 4).
// The schedule may last up to kMaxMidiFileMs, the longest time between events a file holds.
std::string StandardMidiFile(const PlaybackSchedule& schedule);
constexpr long long kMaxMidiFileMs = 0x0FFFFFFF;

struct ExportOptions {
    int loops = kDefaultLoops;
    long long timeLimitMs = kDefaultTimeLimitMs;
};

// Schedules doc and writes the MIDI file, whole or not at all.
RenderResult ExportMidiFile(const CBrevantaDoc& doc, const ExportOptions& options,
                            const std::string& path);

}  // namespace brevanta::sound
