#pragma once

#include <optional>

#include "FrameClock.h"
#include "SyncSource.h"
#include "SyncTime.h"

namespace brevanta::sync {

// A sync source as playback follows it: its phase line moved onto the clock the steps go by,
// and its requests as the sequencer's commands. A source on the steady clock is taken as it
// is; one on JACK frames goes through the output's frame clock when that counts the same
// server's frames (a JACK MIDI output), else through the server's own estimate of its cycles'
// times; Link's clock through the steady clock.
class SourceTime : public SyncTime {
  public:
    // jackFrames: the output's clock when it counts the frames of the server the source is on.
    explicit SourceTime(SyncSource& source, const FrameClock* jackFrames = nullptr)
        : m_source(source), m_jackFrames(jackFrames) {}

    std::optional<SyncLine> LineOn(const StepClock& clock) const override;
    std::optional<SyncCommand> TakeCommand() override;

  private:
    std::optional<double> ToClockNs(const SyncSnapshot& snapshot, const StepClock& clock,
                                    double t) const;

    SyncSource& m_source;
    const FrameClock* m_jackFrames;
};

}  // namespace brevanta::sync
