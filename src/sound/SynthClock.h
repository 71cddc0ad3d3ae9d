#pragma once

#include <fluidsynth.h>

#include <atomic>

#include "ClockFollower.h"

namespace brevanta::sound {

// Watches a live synth's sample clock against the steady clock: a client of the synth's own
// sequencer that wakes on every tick the synth renders, on the audio driver's thread, and
// tells a ClockFollower how far the synth runs ahead. Made after the sequencer and ended
// before it, with the driver stopped.
class SynthClock {
  public:
    explicit SynthClock(fluid_sequencer_t* sequencer);
    ~SynthClock();
    SynthClock(const SynthClock&) = delete;
    SynthClock& operator=(const SynthClock&) = delete;

    bool Watching() const { return m_id != FLUID_FAILED && m_event; }
    const ClockFollower& Follower() const { return m_follower; }
    // The driver was made anew: the clock is found afresh.
    void Restart() { m_follower.Restart(); }
    // How the clock is followed under the output about to start: from the synth's own ticks,
    // or (fromOutput) from an output of our own that tells where its sound is heard (Observe,
    // on its thread). Said before that output starts or after it stopped.
    void Follow(ClockFollower::Settings settings, bool fromOutput) {
        m_follower.Use(settings);
        m_fromOutput.store(fromOutput);
    }
    void Observe(double nowMs, double ahead) { m_follower.Observe(nowMs, ahead); }

  private:
    static void OnTick(unsigned int time, fluid_event_t* event, fluid_sequencer_t* sequencer,
                       void* data);
    void WakeAt(unsigned int tick);

    fluid_sequencer_t* m_sequencer;
    fluid_seq_id_t m_id = FLUID_FAILED;
    fluid_event_t* m_event = nullptr;
    ClockFollower m_follower;
    std::atomic<bool> m_fromOutput{false};
};

}  // namespace brevanta::sound
