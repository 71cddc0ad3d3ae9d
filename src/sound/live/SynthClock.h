#pragma once

#include <fluidsynth.h>

#include <atomic>

#include "FrameClock.h"

namespace brevanta::sound {

// Tells a frame clock where a live synth's stream stands: a client of the synth's own
// sequencer that wakes on every tick (one a millisecond of the synth's sound, a 64-frame block
// at 64 kHz) as the synth renders it, on the audio driver's thread. Made after the sequencer
// and ended before it, with the driver stopped.
class SynthClock {
  public:
    SynthClock(fluid_sequencer_t* sequencer, FrameClock& clock);
    ~SynthClock();
    SynthClock(const SynthClock&) = delete;
    SynthClock& operator=(const SynthClock&) = delete;

    bool Watching() const { return m_id != FLUID_FAILED && m_event; }
    // Whether the frame clock is told the synth's ticks; off while an output that counts what
    // its server has played keeps the clock itself. Before that output starts.
    void Feed(bool feed) { m_feeding.store(feed, std::memory_order_relaxed); }

  private:
    static void OnTick(unsigned int time, fluid_event_t* event, fluid_sequencer_t* sequencer,
                       void* data);
    void WakeAt(unsigned int tick);

    fluid_sequencer_t* m_sequencer;
    FrameClock& m_clock;
    fluid_seq_id_t m_id = FLUID_FAILED;
    fluid_event_t* m_event = nullptr;
    std::atomic<bool> m_feeding{true};
};

}  // namespace brevanta::sound
