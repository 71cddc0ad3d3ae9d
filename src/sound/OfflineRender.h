#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BrevantaDoc.h"
#include "FileIo.h"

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

// The same a step at a time, keeping nothing: however long playback lasts, the memory does
// not grow with it.
class PlaybackStepper {
  public:
    PlaybackStepper(const CBrevantaDoc& doc, int loops, long long timeLimitMs);
    ~PlaybackStepper();
    PlaybackStepper(const PlaybackStepper&) = delete;
    PlaybackStepper& operator=(const PlaybackStepper&) = delete;

    // Runs the next step and sets notes to what it sends (in order); false when playback is
    // over, and Summary() then holds its end.
    bool Next(std::vector<TimedNote>& notes);
    // Everything of the schedule but its notes: so far, or all of it once Next is false.
    const PlaybackSchedule& Summary() const;

  private:
    struct Run;
    std::unique_ptr<Run> m_run;
};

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
    std::string keep;  // the pattern's own file, never to be written over; empty for none
};

enum class RenderStatus { Done, Cancelled, Failed };

struct RenderResult {
    RenderStatus status = RenderStatus::Done;
    std::string error;          // why it failed, for the user
    std::string warning;        // done, but the user should know (the time limit cut playback)
    PlaybackSchedule schedule;  // what was played, without its notes (they are not kept)
    long long tailMs = 0;       // WAV: how long the synth sounded after the last pass
    long long frames = 0;       // WAV: frames in the file
    std::string soundfont;      // WAV: the soundfont used

    bool Done() const { return status == RenderStatus::Done; }
};

// Renders doc to the bytes of a stereo WAV file at the options' rate: every note starts on
// the sample of its step, round(time × rate / 1000), and the same input gives the same bytes.
// A render longer than a WAV file holds (4 GiB of samples) is refused before it starts.
RenderResult RenderWav(const CBrevantaDoc& doc, const RenderOptions& options, std::string& wav);

// The same into a file, written whole or not at all: a failure or a cancel leaves the target
// as it was, and so does a target that is the pattern (options.keep). The samples go to the file as
// they are made, never all into memory.
RenderResult RenderWavFile(const CBrevantaDoc& doc, const RenderOptions& options,
                           const std::string& path);

// The longest playback, in milliseconds, whose render (with the synth's longest tail) a WAV
// file holds at this rate and sample format.
long long MaxWavPlaybackMs(int sampleRate, SampleFormat format);

// A Standard MIDI File (format 0) of a schedule: the notes on channel 10 at their exact
// times, each closed after an eighth of a step, velocity-0 notes left out, with the tempo
// (one step per quarter note) and the time signature (beats per bar over 4).
// The schedule may last up to kMaxMidiFileMs, the longest time between events a file holds.
std::string StandardMidiFile(const PlaybackSchedule& schedule);
constexpr long long kMaxMidiFileMs = 0x0FFFFFFF;

// Writes a Standard MIDI File as StandardMidiFile does, from notes given as they come.
class MidiFileWriter {
  public:
    // Writes the header; the tempo and the time signature come from the schedule's period and
    // beats per bar.
    MidiFileWriter(SaveStream& out, int periodMs, int beatsPerBar);
    // A step's notes, in time order, after every earlier step's.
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

struct ExportOptions {
    int loops = kDefaultLoops;
    long long timeLimitMs = kDefaultTimeLimitMs;
    std::string keep;  // the pattern's own file, never to be written over; empty for none
};

// Why an export may not write to output, when output is the pattern's own file (kept) by any
// name, or names it while it is not on disk; else empty. The exports ask this before they
// write anything.
std::string RefuseOverPattern(const std::string& output, const std::string& kept);

// The warning for output cut off at the time limit.
std::string TimeLimitWarning(long long limitMs);

// Schedules doc and writes the MIDI file, whole or not at all.
RenderResult ExportMidiFile(const CBrevantaDoc& doc, const ExportOptions& options,
                            const std::string& path);

}  // namespace brevanta::sound
