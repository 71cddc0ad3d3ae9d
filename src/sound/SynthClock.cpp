/*
 * Samples the synth's tick count against the steady clock. The constructor registers a client and
 * schedules the first wake-up; after that each OnTick schedules the next, reusing one event
 * object.
 */
#include "SynthClock.h"

#include <chrono>

namespace brevanta::sound {

SynthClock::SynthClock(fluid_sequencer_t* sequencer) : m_sequencer(sequencer) {
    m_id = fluid_sequencer_register_client(sequencer, "clock", &SynthClock::OnTick, this);
    m_event = new_fluid_event();
    if (Watching()) {
        WakeAt(fluid_sequencer_get_tick(sequencer));
    }
}

SynthClock::~SynthClock() {
    if (m_id != FLUID_FAILED) {
        fluid_sequencer_unregister_client(m_sequencer, m_id);
    }
    if (m_event) {
        delete_fluid_event(m_event);
    }
}

void SynthClock::WakeAt(unsigned int tick) {
    fluid_event_set_source(m_event, -1);
    fluid_event_set_dest(m_event, m_id);
    fluid_event_timer(m_event, this);
    fluid_sequencer_send_at(m_sequencer, m_event, tick, 1);
}

void SynthClock::OnTick(unsigned int time, fluid_event_t*, fluid_sequencer_t* sequencer,
                        void* data) {
    auto* self = static_cast<SynthClock*>(data);
    const double nowMs = std::chrono::duration<double, std::milli>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
    if (!self->m_fromOutput.load(std::memory_order_relaxed)) {
        // The clocks start at different points, so the difference carries an arbitrary offset:
        // tick 1500 at 90000 ms gives -88500.
        self->m_follower.Observe(nowMs, fluid_sequencer_get_tick(sequencer) - nowMs);
    }
    // Counted from this event's own time: 500 leads to 501.
    self->WakeAt(time + 1);
}

}  // namespace brevanta::sound
