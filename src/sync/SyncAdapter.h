#pragma once

#include <atomic>
#include <chrono>
#include <optional>

#include "FrameClock.h"
#include "MidiSink.h"
#include "SyncSource.h"
#include "SyncTime.h"

namespace brevanta::sync {

// A sync source as playback follows it: its phase line moved onto the clock the steps go by,
// and its requests as the sequencer's commands. A source on JACK frames goes through the
// output's frame clock when that counts the same server's frames (a JACK MIDI output), else
// through the server's own estimate of its cycles' times; Link's clock through the steady
// clock. Steady times go onto the clock's time where they are now: an output's frame clock
// runs at its stream's pace, not the steady clock's.
class SourceTime : public SyncTime {
  public:
    // jackFrames: the output's clock when it counts the frames of the server the source is on.
    // heardThrough: the output, whose latency comes off Link's beats, which every peer puts
    // where they are heard.
    explicit SourceTime(SyncSource& source, const FrameClock* jackFrames = nullptr,
                        const MidiSink* heardThrough = nullptr)
        : m_source(source), m_jackFrames(jackFrames), m_heardThrough(heardThrough) {}

    // Without an output given: the latency of the output as it stands now, told again by
    // whoever changes the output (a window whose Sound Output may change under it). Any thread.
    void SetHeardLatency(std::chrono::microseconds latency) {
        m_heardLatencyUs.store(latency.count(), std::memory_order_relaxed);
    }

    std::optional<SyncLine> LineOn(const StepClock& clock) const override;
    std::optional<SyncCommand> TakeCommand() override;

  private:
    // steadyToClock: the clock's time less the steady clock's, now.
    std::optional<double> ToClockNs(const SyncSnapshot& snapshot, const StepClock& clock, double t,
                                    double steadyToClock) const;

    SyncSource& m_source;
    const FrameClock* m_jackFrames;
    const MidiSink* m_heardThrough;
    std::atomic<long long> m_heardLatencyUs{0};
};

}  // namespace brevanta::sync
