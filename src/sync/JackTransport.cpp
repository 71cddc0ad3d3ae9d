/*
 * Watches the JACK transport and, when asked to, leads it as timebase master. Each cycle Process
 * copies the transport's state into a TransportCycle and feeds it to the follower, which answers
 * the callers. In the other direction SetOwnTempo leaves the tempo and beats per bar in atomics,
 * from which Timebase works out the bars and beats on JACK's thread. A watch thread tells the
 * follower when the server has gone.
 */
#include "JackTransport.h"

#include <jack/jack.h>
#include <jack/transport.h>

#include <chrono>
#include <cmath>

#include "JackClockIn.h"

namespace brevanta::sync {

JackTransport::~JackTransport() {
    Close();
}

// Writes to why on failure without testing it, so it must not be null. The tempo last set is kept,
// so a master that is opened again gives the same one.
bool JackTransport::Open(std::string* why) {
    Close();
    jack_status_t status{};
    m_client = jack_client_open("brevanta-transport", JackNoStartServer, &status);
    if (!m_client) {
        *why = "no JACK server runs";
        return false;
    }
    // Process compares its first cycle with this, so it has to be set before jack_activate.
    m_lastFrame = jack_frame_time(m_client);
    m_frameHigh = 0;
    m_gone = false;
    // Close, called above, has set this; left true, it would end the watch thread's loop at once.
    m_closing = false;
    jack_set_process_callback(m_client, &JackTransport::Process, this);
    jack_on_shutdown(m_client, &JackTransport::Shutdown, this);
    // The 1 makes the request conditional: JACK refuses when there is a master already, instead of
    // replacing it.
    if (m_beMaster &&
        jack_set_timebase_callback(m_client, 1,
                                   reinterpret_cast<JackTimebaseCallback>(&JackTransport::Timebase),
                                   this) != 0) {
        *why = "another JACK client is the timebase master";
        Close();
        return false;
    }
    m_follower.SetWeAreMaster(m_beMaster);
    if (jack_activate(m_client) != 0) {
        *why = "JACK did not run our client";
        Close();
        return false;
    }
    m_watch = std::thread([this] {
        while (!m_closing.load()) {
            if (m_gone.exchange(false)) {
                // The server's process thread has ended: ours is now the only one feeding.
                m_follower.Lose();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    return true;
}

void JackTransport::Close() {
    m_closing = true;
    // The watch thread is joined first, so it no longer touches the follower once Close returns.
    if (m_watch.joinable()) {
        m_watch.join();
    }
    if (m_client) {
        if (m_beMaster) {
            jack_release_timebase(m_client);
        }
        jack_client_close(m_client);
        m_client = nullptr;
    }
}

void JackTransport::SetOwnTempo(double periodNs, int beatsPerBar) {
    // Only values above zero are stored, because Timebase divides by both. The defaults, 500e6 ns
    // and 4 beats, are 120 beats per minute in bars of four. The follower gets the arguments as
    // they came.
    if (periodNs > 0) {
        m_periodNs.store(periodNs);
    }
    if (beatsPerBar > 0) {
        m_beatsPerBar.store(beatsPerBar);
    }
    m_follower.SetOwnTempo(periodNs, beatsPerBar);
    // JACK asks its master for bars and beats only while rolling or after a move: a stopped
    // transport is moved to where it stands, so that it says the new tempo now.
    if (m_client && m_beMaster) {
        jack_position_t pos{};
        if (jack_transport_query(m_client, &pos) == JackTransportStopped) {
            jack_transport_locate(m_client, pos.frame);
        }
    }
}

std::string JackTransport::StatusText() const {
    return m_client ? m_follower.StatusText() : "JACK transport: no JACK server";
}

int JackTransport::Process(std::uint32_t frames, void* data) {
    auto* self = static_cast<JackTransport*>(data);
    jack_position_t pos{};
    const jack_transport_state_t state = jack_transport_query(self->m_client, &pos);
    const jack_nframes_t start = jack_last_frame_time(self->m_client);
    // The frame time has 32 bits and wraps: a fall of more than half its range, as from 4294967040
    // to 0, adds 2^32, so cycleFrame goes on rising. Smaller steps back are not taken for a wrap.
    if (start < self->m_lastFrame && self->m_lastFrame - start > 0x80000000u) {
        self->m_frameHigh += std::int64_t{1} << 32;
    }
    self->m_lastFrame = start;
    TransportCycle cycle;
    cycle.cycleFrame = self->m_frameHigh + start;
    cycle.frames = frames;
    cycle.transportFrame = pos.frame;
    // A transport that is still starting, waiting for slow clients to be ready, does not count as
    // rolling.
    cycle.rolling = state == JackTransportRolling;
    // A position without a frame rate falls back on the server's own.
    cycle.rate = pos.frame_rate > 0 ? pos.frame_rate : jack_get_sample_rate(self->m_client);
    // The bar and beat fields mean something only when the position has this bit, which takes a
    // timebase master; otherwise the cycle's own are left as they were.
    cycle.bbt = (pos.valid & JackPositionBBT) != 0;
    if (cycle.bbt) {
        cycle.bar = pos.bar;
        cycle.beat = pos.beat;
        cycle.tick = pos.tick;
        cycle.ticksPerBeat = pos.ticks_per_beat;
        cycle.beatsPerBar = pos.beats_per_bar;
        cycle.beatsPerMinute = pos.beats_per_minute;
    }
    self->m_follower.Feed(cycle);
    return 0;
}

// Bars and beats at our tempo from frame 0, as a simple master gives them.
void JackTransport::Timebase(int, std::uint32_t, void* position, int, void* data) {
    auto* self = static_cast<JackTransport*>(data);
    auto* pos = static_cast<jack_position_t*>(position);
    const double periodNs = self->m_periodNs.load();
    const int beatsPerBar = self->m_beatsPerBar.load();
    // At 48000 Hz and 500e6 ns a beat is 24000 frames, so frame 126000 is beat 5.25: bar 5 / 4 + 1
    // = 2, beat 5 % 4 + 1 = 2, tick 0.25 * 1920 = 480, and the bar starts at tick 1 * 4 * 1920 =
    // 7680. As the count runs from frame 0 at the present tempo, a new tempo renumbers the same
    // frame: at 250e6 ns it is bar 3, beat 3.
    const double framesPerBeat = pos->frame_rate * periodNs / 1e9;
    const double beats = pos->frame / framesPerBeat;
    const double whole = std::floor(beats);
    const auto beatIndex = static_cast<std::int64_t>(whole);
    // Adds the bit and keeps those that are set, so the position's other fields stay valid.
    pos->valid = static_cast<jack_position_bits_t>(pos->valid | JackPositionBBT);
    pos->bar = static_cast<int32_t>(beatIndex / beatsPerBar + 1);
    pos->beat = static_cast<int32_t>(beatIndex % beatsPerBar + 1);
    pos->tick = static_cast<int32_t>((beats - whole) * kTicksPerBeat);
    pos->bar_start_tick = static_cast<double>(pos->bar - 1) * beatsPerBar * kTicksPerBeat;
    pos->beats_per_bar = static_cast<float>(beatsPerBar);
    pos->beat_type = 4.0f;
    pos->ticks_per_beat = kTicksPerBeat;
    pos->beats_per_minute = 60e9 / periodNs;
}

void JackTransport::Shutdown(void* data) {
    // Only sets a flag, as JACK asks of this handler; the watch thread tells the follower.
    static_cast<JackTransport*>(data)->m_gone = true;
}

std::optional<double> JackTransport::SteadyNsOf(double t) const {
    if (!m_client || m_gone) {
        return std::nullopt;
    }
    return JackFramesToSteadyNs(m_client, t);
}

}  // namespace brevanta::sync
