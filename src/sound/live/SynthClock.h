#pragma once

#include <fluidsynth.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "FrameClock.h"

namespace brevanta::sound {

// The live synth's client on the audio driver's thread: a client of the synth's own sequencer
// that wakes on every tick (one a millisecond of the synth's sound, a 64-frame block at 64 kHz)
// as the synth renders it. It tells a frame clock where the stream stands, and hands the
// steps' notes, which come through a queue without a lock, to the sequencer at their ticks, so
// that the thread that runs the steps never waits on the audio thread. Made after the
// sequencer and ended before it, with the driver stopped.
class SynthClock {
  public:
    SynthClock(fluid_sequencer_t* sequencer, fluid_seq_id_t synthId, FrameClock& clock);
    ~SynthClock();
    SynthClock(const SynthClock&) = delete;
    SynthClock& operator=(const SynthClock&) = delete;

    bool Watching() const { return m_id != FLUID_FAILED && m_event && m_note; }
    // Whether the frame clock is told the synth's ticks; off while an output that counts what
    // its server has played keeps the clock itself. Before that output starts.
    void Feed(bool feed) { m_feeding.store(feed, std::memory_order_relaxed); }
    // A note-on or note-off (status, key, velocity packed low byte first) to start at this
    // tick, or at once if that has passed; false when the queue is full.
    bool Post(unsigned int tick, std::uint32_t message);
    // Makes the event that note-on or note-off.
    static void SetNote(fluid_event_t* event, std::uint32_t message);

  private:
    struct Note {
        unsigned int tick;
        std::uint32_t message;
    };
    static constexpr std::size_t kQueued = 1024;  // a power of two

    static void OnTick(unsigned int time, fluid_event_t* event, fluid_sequencer_t* sequencer,
                       void* data);
    void WakeAt(unsigned int tick);
    // On the audio thread: the notes posted so far, into the sequencer.
    void TakeNotes(unsigned int now);

    fluid_sequencer_t* m_sequencer;
    fluid_seq_id_t m_synthId;
    FrameClock& m_clock;
    fluid_seq_id_t m_id = FLUID_FAILED;
    fluid_event_t* m_event = nullptr;
    fluid_event_t* m_note = nullptr;  // the audio thread's own
    std::atomic<bool> m_feeding{true};
    // One reader (the audio thread) and one writer at a time (the writers take turns).
    std::array<Note, kQueued> m_notes{};
    std::atomic<std::size_t> m_written{0};
    std::atomic<std::size_t> m_read{0};
    std::mutex m_writers;
};

}  // namespace brevanta::sound
