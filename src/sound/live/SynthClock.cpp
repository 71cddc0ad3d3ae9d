/*
 * Keeps a timer running on the sequencer and passes notes to it through a ring buffer. The
 * constructor schedules the first tick and OnTick each following one, draining on the way what
 * Post has queued. Post moves only m_written and TakeNotes only m_read, so the two sides share no
 * lock.
 */
#include "SynthClock.h"

#include <algorithm>

namespace brevanta::sound {

SynthClock::SynthClock(fluid_sequencer_t* sequencer, fluid_seq_id_t synthId, FrameClock& clock)
    : m_sequencer(sequencer), m_synthId(synthId), m_clock(clock) {
    m_id = fluid_sequencer_register_client(sequencer, "clock", &SynthClock::OnTick, this);
    m_event = new_fluid_event();
    m_note = new_fluid_event();
    if (m_note) {
        fluid_event_set_source(m_note, -1);
        fluid_event_set_dest(m_note, m_synthId);
    }
    if (Watching()) {
        WakeAt(fluid_sequencer_get_tick(sequencer));
    }
}

SynthClock::~SynthClock() {
    // Unregistered before the events are deleted, because the callback uses both.
    if (m_id != FLUID_FAILED) {
        fluid_sequencer_unregister_client(m_sequencer, m_id);
    }
    if (m_event) {
        delete_fluid_event(m_event);
    }
    if (m_note) {
        delete_fluid_event(m_note);
    }
}

bool SynthClock::Post(unsigned int tick, std::uint32_t message) {
    const std::lock_guard turn(m_writers);
    const std::size_t written = m_written.load(std::memory_order_relaxed);
    // The counters only grow and their difference is the fill: written 1030 and read 6 make 1024,
    // so the note is refused rather than overwriting slot 6.
    if (written - m_read.load(std::memory_order_acquire) >= kQueued) {
        return false;
    }
    m_notes[written % kQueued] = {tick, message};
    // Released after the slot is filled, so a reader that sees the new count sees the whole note.
    m_written.store(written + 1, std::memory_order_release);
    return true;
}

void SynthClock::SetNote(fluid_event_t* event, std::uint32_t message) {
    // For example, 0x643C90 is a note-on for channel 0, key 60, velocity 100.
    const int channel = static_cast<int>(message & 0x0F);
    const auto key = static_cast<short>((message >> 8) & 0xFF);
    if ((message & 0xF0) == 0x90) {
        fluid_event_noteon(event, channel, key, static_cast<short>((message >> 16) & 0xFF));
    } else {
        fluid_event_noteoff(event, channel, key);
    }
}

void SynthClock::TakeNotes(unsigned int now) {
    const std::size_t written = m_written.load(std::memory_order_acquire);
    std::size_t read = m_read.load(std::memory_order_relaxed);
    for (; read != written; ++read) {
        const Note& note = m_notes[read % kQueued];
        SetNote(m_note, note.message);
        // A late note is moved up to now: tick 500 taken at 503 starts at 503.
        fluid_sequencer_send_at(m_sequencer, m_note, std::max(note.tick, now), 1);
    }
    m_read.store(read, std::memory_order_release);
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
    self->TakeNotes(time);
    self->WakeAt(time + 1);
}

}  // namespace brevanta::sound
