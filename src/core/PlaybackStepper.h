#pragma once

#include <climits>
#include <memory>
#include <vector>

#include "BrevantaDoc.h"

namespace brevanta {

// Playback of a pattern run by the view's own stepper on a virtual clock: what it sends and
// when, for rendering, export and `steps`. The document is read, never changed: playback runs
// on a copy, from the start, with every repeat section's pass counter at 0.

constexpr int kDefaultLoops = 1;
constexpr long long kDefaultTimeLimitMs = 10 * 60 * 1000;
// Passes and time for playback that runs until its end point or until the caller stops.
constexpr int kEveryPass = INT_MAX;
constexpr long long kNoTimeLimit = LLONG_MAX;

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

// The step Next ran last.
struct PlayedStep {
    long long timeMs = 0;
    int strip = 0;  // the column it sounded: the end point's own, though the view went back
    int column = 0;
    bool ended = false;  // the end point stopped playback at this step
};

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
    const PlayedStep& Last() const;

  private:
    struct Run;
    std::unique_ptr<Run> m_run;
};

}  // namespace brevanta
