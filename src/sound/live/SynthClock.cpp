#include "SynthClock.h"

namespace brevanta::sound {

SynthClock::SynthClock(fluid_sequencer_t* sequencer, FrameClock& clock)
    : m_sequencer(sequencer), m_clock(clock) {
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

void SynthClock::OnTick(unsigned int time, fluid_event_t*, fluid_sequencer_t*, void* data) {
    auto* self = static_cast<SynthClock*>(data);
    if (self->m_feeding.load(std::memory_order_relaxed)) {
        self->m_clock.Advance(time);
    }
    self->WakeAt(time + 1);
}

}  // namespace brevanta::sound
