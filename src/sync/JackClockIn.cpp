/*
 * Receives MIDI clock on a JACK input and feeds it, stamped with the server's frames, to a
 * MidiClockFollower. JACK's process thread calls Process each cycle, which passes on the events
 * and then the cycle's end. Callers read the result through the follower, which exists from the
 * first Open that gets a port and stays after Close. A watch thread takes over for one last Tick
 * when the server shuts down.
 */
#include "JackClockIn.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace brevanta::sync {

namespace {
constexpr const char* kClientName = "brevanta-clock-in";
}

JackClockIn::JackClockIn(std::string source, MidiClockFollower::Settings settings)
    : m_source(std::move(source)), m_settings(settings) {}

JackClockIn::~JackClockIn() {
    Close();
}

// Writes to why on failure without testing it, so it must not be null.
bool JackClockIn::Open(std::string* why) {
    Close();
    jack_status_t status{};
    m_client = jack_client_open(kClientName, JackNoStartServer, &status);
    if (!m_client) {
        *why = "no JACK server runs";
        return false;
    }
    m_port = jack_port_register(m_client, "clock_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!m_port) {
        *why = "JACK gave no MIDI input";
        Close();
        return false;
    }
    // Made before the client is activated, because Process uses it without a test. PortName()
    // needs the port registered above to give its real name.
    m_follower = std::make_unique<MidiClockFollower>(
        Timeline::JackFrames, static_cast<double>(jack_get_sample_rate(m_client)),
        m_source.empty() ? PortName() : m_source, m_settings);
    m_lastFrame = jack_frame_time(m_client);
    m_frameHigh = 0;
    m_gone = false;
    m_closing = false;
    // JACK takes callbacks only while the client is inactive, so they are set before
    // jack_activate.
    jack_set_process_callback(m_client, &JackClockIn::Process, this);
    jack_on_shutdown(m_client, &JackClockIn::Shutdown, this);
    if (jack_activate(m_client) != 0) {
        *why = "JACK did not run our client";
        Close();
        return false;
    }
    // Only an active client's ports can be connected, so this follows jack_activate.
    if (!m_source.empty() &&
        jack_connect(m_client, m_source.c_str(), jack_port_name(m_port)) != 0) {
        *why = "no JACK MIDI output named " + m_source;
        Close();
        return false;
    }
    m_watch = std::thread([this] {
        while (!m_closing.load()) {
            if (m_gone.exchange(false)) {
                // The server's process thread has ended: ours is now the only one feeding.
                m_follower->Tick(std::numeric_limits<double>::max());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    return true;
}

void JackClockIn::Close() {
    // The watch thread sees this after its sleep, so Close can wait about 50 ms for it. Once
    // jack_client_close returns, Process runs no more and the port can be forgotten.
    m_closing = true;
    if (m_watch.joinable()) {
        m_watch.join();
    }
    if (m_client) {
        jack_client_close(m_client);
        m_client = nullptr;
        m_port = nullptr;
    }
}

std::string JackClockIn::PortName() const {
    // JACK may change a client name that is already in use, so the name is asked for once there is
    // a port.
    return m_port ? jack_port_name(m_port) : std::string(kClientName) + ":clock_in";
}

int JackClockIn::Process(std::uint32_t frames, void* data) {
    auto* self = static_cast<JackClockIn*>(data);
    const jack_nframes_t start = jack_last_frame_time(self->m_client);
    // Only a fall of more than half the 32-bit range is a wrap: from 4294967000 to 200 adds 2^32,
    // and first becomes 4294967496. A small step back, as from the estimate Open stored, adds
    // nothing.
    if (start < self->m_lastFrame && self->m_lastFrame - start > 0x80000000u) {
        self->m_frameHigh += std::int64_t{1} << 32;
    }
    self->m_lastFrame = start;
    const double first = static_cast<double>(self->m_frameHigh + start);
    void* buffer = jack_port_get_buffer(self->m_port, frames);
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) == 0) {
            // An event's time is its offset within the cycle: 37 in a cycle that starts at 48000
            // is frame 48037.
            self->m_follower->Feed(event.buffer, event.size, first + event.time);
        }
    }
    // Runs in cycles without events too, so the follower learns that time passes. It comes after
    // the events, whose frames are all earlier.
    self->m_follower->Tick(first + frames);
    return 0;
}

void JackClockIn::Shutdown(void* data) {
    // JACK wants this handler to do no more than a signal handler may, so it sets a flag and
    // leaves the rest to the watch thread.
    static_cast<JackClockIn*>(data)->m_gone = true;
}

SyncSnapshot JackClockIn::Snapshot() const {
    return m_follower ? m_follower->Snapshot() : SyncSnapshot{};
}

std::optional<SyncRequest> JackClockIn::TakeRequest() {
    return m_follower ? m_follower->TakeRequest() : std::nullopt;
}

std::string JackClockIn::StatusText() const {
    return m_follower ? m_follower->StatusText() : "MIDI clock: no JACK server";
}

std::optional<double> JackClockIn::SteadyNsOf(double t) const {
    if (!m_client || m_gone) {
        return std::nullopt;
    }
    return JackFramesToSteadyNs(m_client, t);
}

double JackFramesToSteadyNs(jack_client_t* client, double frame) {
    const double whole = std::floor(frame);
    // The server's 32-bit frame time: the count modulo its wrap.
    const auto low = static_cast<jack_nframes_t>(static_cast<std::int64_t>(whole) & 0xFFFFFFFF);
    // JACK converts whole frames to microseconds, and the fraction is added by the sample rate:
    // for frame 2^32 + 480.5 at 48 kHz, low is 480 and the half frame adds about 10417 ns. Frames
    // 2^32 apart give the same time.
    const double micros = static_cast<double>(jack_frames_to_time(client, low));
    return micros * 1e3 + (frame - whole) * 1e9 / static_cast<double>(jack_get_sample_rate(client));
}

}  // namespace brevanta::sync
