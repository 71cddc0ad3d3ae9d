/*
 * Puts MIDI messages on a JACK output port at chosen frames, and builds the clock lists to put
 * there. A caller opens the client, asks for the current frame, has a list made from a frame a
 * little ahead, then hands it over with one release store. From then on JACK's process callback
 * walks the list cycle by cycle, and the progress and lateness it counts are read back through
 * atomics.
 */
#include "JackClockSender.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <cmath>
#include <cstring>
#include <random>

namespace brevanta::sync {

JackClockSender::~JackClockSender() {
    if (m_client) {
        jack_client_close(m_client);
    }
}

bool JackClockSender::Open(std::string* why) {
    jack_status_t status{};
    m_client = jack_client_open("brevanta-clock-sender", JackNoStartServer, &status);
    if (!m_client) {
        *why = "no JACK server";
        return false;
    }
    m_port = jack_port_register(m_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    m_rate = static_cast<int>(jack_get_sample_rate(m_client));
    // The port and rate are set before activation, since the callback may run as soon as the
    // client is active.
    jack_set_process_callback(m_client, &JackClockSender::Process, this);
    if (!m_port || jack_activate(m_client) != 0) {
        *why = "the sender did not start";
        return false;
    }
    return true;
}

std::string JackClockSender::PortName() const {
    return jack_port_name(m_port);
}

std::int64_t JackClockSender::Now() const {
    return jack_frame_time(m_client);
}

void JackClockSender::Play(std::vector<Event> events) {
    m_events = std::move(events);
    m_next = 0;
    m_armed.store(true, std::memory_order_release);
}

int JackClockSender::Process(std::uint32_t frames, void* data) {
    auto* self = static_cast<JackClockSender*>(data);
    void* buffer = jack_port_get_buffer(self->m_port, frames);
    // Cleared in every cycle, armed or not, or messages from an earlier cycle could go out again.
    jack_midi_clear_buffer(buffer);
    if (!self->m_armed.load(std::memory_order_acquire)) {
        return 0;
    }
    // The tests run for minutes at most: no wrap of the 32-bit frame time.
    const std::int64_t start = jack_last_frame_time(self->m_client);
    std::size_t next = self->m_next.load(std::memory_order_relaxed);
    while (next < self->m_events.size() && self->m_events[next].frame < start + frames) {
        const Event& e = self->m_events[next];
        std::int64_t offset = e.frame - start;
        // A frame already past goes out at the cycle's start and is counted, so a test can discard
        // the run.
        if (offset < 0) {
            self->m_late.fetch_add(1);
            offset = 0;
        }
        jack_midi_event_write(buffer, static_cast<jack_nframes_t>(offset), e.bytes.data(),
                              e.bytes.size());
        ++next;
    }
    self->m_next.store(next, std::memory_order_release);
    return 0;
}

std::vector<JackClockSender::Event> MakeClocks(const ClockPlan& plan, std::int64_t firstFrame,
                                               int rate, std::vector<double>* ideal) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> off(-plan.jitterFrames, plan.jitterFrames);
    std::vector<JackClockSender::Event> events;
    std::int64_t last = firstFrame - 1;
    double at = static_cast<double>(firstFrame);
    for (int i = 0; i < plan.clocks; ++i) {
        // The new tempo first shows in the gap after clock laterFrom: at 48000 Hz, 120 to 160 BPM
        // from 96, clock 96 comes 1000 frames after 95, and 97 comes 750 after 96.
        const double bpm = plan.laterBpm > 0 && i > plan.laterFrom ? plan.laterBpm : plan.bpm;
        const double clock = rate * 60.0 / bpm / 24.0;
        if (i > 0) {
            at += clock;
        }
        ideal->push_back(at);
        // Jitter never puts a clock on or before the previous one, nor the first before
        // firstFrame.
        const auto frame = std::max(last + 1, static_cast<std::int64_t>(std::llround(
                                                  at + (plan.jitterFrames > 0 ? off(random) : 0))));
        for (const ClockPlan::Insert& insert : plan.inserts) {
            if (insert.beforeClock == i) {
                // Halfway to the clock, as a sender sends a message between clocks.
                events.push_back({static_cast<std::int64_t>(at - clock / 2), insert.bytes});
            }
        }
        events.push_back({frame, {0xF8}});
        last = frame;
    }
    return events;
}

}  // namespace brevanta::sync
