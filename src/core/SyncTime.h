#pragma once

#include <optional>

#include "StepClock.h"

namespace brevanta {

// Where another program puts the steps, on the clock the steps go by: step `step` falls at
// `time`, and each further step periodNs later.
struct SyncLine {
    StepClock::Clock::time_point time{};
    double step = 0.0;
    double periodNs = 0.0;

    double StepAt(StepClock::Clock::time_point at) const {
        return step + static_cast<double>((at - time).count()) / periodNs;
    }
};

// What the other program asks playback to do. Steps count from the beginning of a play:
// step 0 is its first column.
struct SyncCommand {
    enum Kind { Start, Stop, Continue, Lost, Found };
    Kind kind = Start;
    double position = 0.0;     // Continue: the step to play from
    bool fromPointer = false;  // Continue: a position named, not where its count stopped
};

// Another program's time that playback follows (MIDI clock, a transport, a session). Taken
// from the sequencer's thread only.
class SyncTime {
  public:
    virtual ~SyncTime() = default;
    // The steps on this clock's time; none while the other program has given no tempo.
    virtual std::optional<SyncLine> LineOn(const StepClock& clock) const = 0;
    virtual std::optional<SyncCommand> TakeCommand() = 0;
};

}  // namespace brevanta
