#include "JackMidiSink.h"

#include "JackWatch.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <thread>

namespace brevanta::sound {

namespace {

const char* const kClientName = "Brevanta";
constexpr std::uint8_t kStop = 0xFC;
constexpr std::uint8_t kClock = 0xF8;

// One message on its way to the process callback: the frame it is due at, the steady time
// it was meant for (nanoseconds) and its bytes.
struct Timed {
    jack_nframes_t frame;
    std::int64_t time;
    std::uint8_t size;
    std::uint8_t bytes[3];
};

// Room for a few steps of notes and clocks, ahead of the callback.
constexpr std::size_t kQueueMessages = 4096;
// The latency: whole periods, at least this long (two periods of 256 frames, eight of 64), so
// that a sender a few milliseconds late on a busy machine, or a server estimate taken in a
// cycle that woke late, still finds its frame to come. A message is due in the period its
// frame falls in, whose callback runs when that period begins: sent at the end of a period,
// it has the latency less a period to spare, so that is at least this long too (two periods
// of 1024 frames: with one, a step due at a period's last frames came a period late).
constexpr double kLeastLatencySeconds = 0.010;
constexpr double kLeastSpareSeconds = 0.005;
// No message is placed this far ahead (a step's clocks go out with the step, a minute at
// the slowest tempo is far beyond them).
constexpr double kFarAheadSeconds = 60.0;

// Frames compared across the 32-bit counter's wrap.
bool Before(jack_nframes_t a, jack_nframes_t b) {
    return static_cast<std::int32_t>(a - b) < 0;
}

}  // namespace

struct JackMidiSink::Client {
    JackMidiSink* owner = nullptr;
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    jack_ringbuffer_t* queue = nullptr;
    jack_nframes_t period = 0;
    jack_nframes_t latency = 0;   // whole periods
    jack_nframes_t farAhead = 0;  // more than any message is placed ahead
    double rate = 0.0;
    std::atomic<bool> gone{false};
    bool connected = false;  // the watch's thread's and Open's

    // The callback's: the server's frame counter, its wrap taken out.
    std::int64_t frame = 0;
    jack_nframes_t lastStart = 0;
    bool counted = false;

    // The callback's own: messages taken from the queue whose frame is still to come, in
    // frame order.
    std::array<Timed, kQueueMessages> waiting{};
    std::size_t waitingCount = 0;
    std::atomic<std::size_t> held{0};  // waitingCount, for Close

    ~Client() {
        if (client) {
            jack_client_close(client);
        }
        if (queue) {
            jack_ringbuffer_free(queue);
        }
    }

    void Take(const Timed& message) {
        Timed placed = message;
        if (message.size == 1 && message.bytes[0] == kStop) {
            // The clock stops: its ticks meant for a later time are not sent. Judged by time,
            // not frame: the map may have moved between the ticks and the Stop.
            std::size_t kept = 0;
            for (std::size_t i = 0; i < waitingCount; ++i) {
                const Timed& w = waiting[i];
                if (!(w.size == 1 && w.bytes[0] == kClock && w.time >= message.time)) {
                    waiting[kept++] = w;
                }
            }
            waitingCount = kept;
            // Whatever was sent before the Stop goes out before it.
            if (waitingCount > 0 && Before(placed.frame, waiting[waitingCount - 1].frame)) {
                placed.frame = waiting[waitingCount - 1].frame;
            }
        }
        if (waitingCount == waiting.size()) {
            return;
        }
        // After those of the same frame: a step's first clock before its notes.
        std::size_t at = waitingCount++;
        while (at > 0 && Before(placed.frame, waiting[at - 1].frame)) {
            waiting[at] = waiting[at - 1];
            --at;
        }
        waiting[at] = placed;
    }

    static int Process(jack_nframes_t frames, void* data) {
        auto* self = static_cast<Client*>(data);
        void* buffer = jack_port_get_buffer(self->port, frames);
        jack_midi_clear_buffer(buffer);
        Timed message;
        while (jack_ringbuffer_read(self->queue, reinterpret_cast<char*>(&message),
                                    sizeof message) == sizeof message) {
            self->Take(message);
        }
        const jack_nframes_t start = jack_last_frame_time(self->client);
        // The server's frames are the time the steps go by.
        self->frame = self->counted
                          ? self->frame + static_cast<std::int32_t>(start - self->lastStart)
                          : static_cast<std::int64_t>(start);
        self->lastStart = start;
        self->counted = true;
        self->owner->m_clock.Advance(self->frame);
        std::size_t written = 0;
        for (; written < self->waitingCount; ++written) {
            const Timed& next = self->waiting[written];
            // Farther ahead than any step places a message: the server's frame counter jumped
            // (an overloaded server starts its cycles over). Due now, not in hours.
            const bool lost = !Before(next.frame, start + self->farAhead);
            if (!Before(next.frame, start + frames) && !lost) {
                break;
            }
            // Late (sent after its frame went by): at the start of this period.
            const jack_nframes_t offset =
                lost || Before(next.frame, start) ? 0 : next.frame - start;
            if (jack_midi_event_write(buffer, offset, next.bytes, next.size) != 0) {
                break;  // the period's buffer is full: the rest in the next one
            }
        }
        std::copy(self->waiting.begin() + static_cast<std::ptrdiff_t>(written),
                  self->waiting.begin() + static_cast<std::ptrdiff_t>(self->waitingCount),
                  self->waiting.begin());
        self->waitingCount -= written;
        self->held.store(self->waitingCount);
        return 0;
    }

    static void Shutdown(void* data) {
        auto* self = static_cast<Client*>(data);
        self->gone = true;
        self->owner->OnServerGone();
    }
};

JackMidiSink::JackMidiSink(std::string destination, Reporter report)
    : m_destination(std::move(destination)), m_report(std::move(report)) {}

JackMidiSink::~JackMidiSink() {
    Close();
}

std::unique_ptr<JackMidiSink::Client> JackMidiSink::OpenClient(int& code, std::string& reason) {
    auto client = std::make_unique<Client>();
    client->owner = this;
    bool noAnswer = false;
    client->client = static_cast<jack_client_t*>(JackWatch::OpenClient(kClientName, &noAnswer));
    if (!client->client) {
        code = kMidiOpenBadDevice;
        reason = noAnswer ? JackWatch::NoAnswer() : "no JACK server";
        return nullptr;
    }
    client->period = jack_get_buffer_size(client->client);
    client->rate = jack_get_sample_rate(client->client);
    client->latency = client->period;
    while (client->latency < kLeastLatencySeconds * client->rate ||
           client->latency < client->period + kLeastSpareSeconds * client->rate) {
        client->latency += client->period;
    }
    client->farAhead = static_cast<jack_nframes_t>(kFarAheadSeconds * client->rate);
    client->queue = jack_ringbuffer_create(kQueueMessages * sizeof(Timed));
    client->port =
        jack_port_register(client->client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!client->queue || !client->port) {
        code = kMidiOpenError;
        reason = "cannot make a JACK MIDI port";
        return nullptr;
    }
    jack_ringbuffer_mlock(client->queue);
    // A new client: a new frame line, at its server's rate, from its first cycle.
    m_clock.Restart(static_cast<std::int64_t>(client->rate));
    jack_set_process_callback(client->client, &Client::Process, client.get());
    jack_on_shutdown(client->client, &Client::Shutdown, client.get());
    if (jack_activate(client->client) != 0) {
        code = kMidiOpenError;
        reason = "cannot start the JACK client";
        return nullptr;
    }
    return client;
}

bool JackMidiSink::ConnectDestination(Client& client, std::string& reason) const {
    if (!jack_port_by_name(client.client, m_destination.c_str())) {
        reason = "no JACK MIDI port named " + m_destination;
        return false;
    }
    const int result =
        jack_connect(client.client, jack_port_name(client.port), m_destination.c_str());
    if (result != 0 && result != EEXIST) {
        reason = "cannot connect to " + m_destination;
        return false;
    }
    return true;
}

int JackMidiSink::Open() {
    Close();
    m_lastError.clear();
    int code = kMidiOpenOk;
    std::string reason;
    std::unique_ptr<Client> client = OpenClient(code, reason);
    if (client && !ConnectDestination(*client, reason)) {
        code = kMidiOpenBadDevice;
        client.reset();
    }
    if (!client) {
        m_lastError = reason;
        if (m_report) {
            m_report("MIDI port: " + reason);
        }
        return code;
    }
    client->connected = true;
    {
        const std::lock_guard lock(m_mutex);
        m_client = std::move(client);
    }
    ServerWatch::Hooks hooks;
    hooks.reconnect = [this] { return Reconnect(); };
    m_watch.Start(std::move(hooks), kRetryInterval);
    return kMidiOpenOk;
}

void JackMidiSink::OnServerGone() {
    m_watch.Lost(m_report,
                 "MIDI port: the sound server went away (the JACK server shut down); playback "
                 "goes on without sound");
}

bool JackMidiSink::Reconnect() {
    // Only the watch's thread replaces the client, and Close stops the watch first: the
    // client is read here without the senders' lock.
    if (!m_client || m_client->gone) {
        int code = kMidiOpenOk;
        std::string reason;
        std::unique_ptr<Client> fresh = OpenClient(code, reason);
        if (fresh) {
            std::unique_ptr<Client> old;
            {
                const std::lock_guard senders(m_mutex);
                old = std::move(m_client);
                m_client = std::move(fresh);
            }
        }
    }
    std::string reason;
    if (m_client && !m_client->gone && ConnectDestination(*m_client, reason)) {
        m_client->connected = true;
        m_watch.Back();
        return true;
    }
    return false;
}

bool JackMidiSink::Connected() const {
    const std::lock_guard lock(m_mutex);
    return m_client && !m_client->gone && !m_watch.IsLost();
}

void JackMidiSink::Close() {
    m_watch.Stop();
    std::unique_ptr<Client> client;
    {
        const std::lock_guard lock(m_mutex);
        client = std::move(m_client);
        m_stepTime = {};
    }
    if (client && !client->gone) {
        // What was sent reaches the server before its client goes: the latency and a step's
        // clocks ahead, a few periods; longer only when a busy machine holds the server back.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2) +
                           std::chrono::microseconds(static_cast<long long>(
                               4e6 * static_cast<double>(client->period) / client->rate));
        while (std::chrono::steady_clock::now() < until && !client->gone &&
               (jack_ringbuffer_read_space(client->queue) > 0 || client->held.load() > 0)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

StepClock* JackMidiSink::Clock() {
    return &m_clock;
}

std::chrono::microseconds JackMidiSink::Latency() const {
    const std::lock_guard lock(m_mutex);
    if (!m_client || m_client->rate <= 0) {
        return {};
    }
    return std::chrono::microseconds(
        static_cast<long long>(1e6 * static_cast<double>(m_client->latency) / m_client->rate));
}

void JackMidiSink::StepTime(std::chrono::steady_clock::time_point ideal) {
    const std::lock_guard lock(m_mutex);
    m_stepTime = ideal;
}

void JackMidiSink::Transport(MidiTransport what, std::chrono::microseconds) {
    if (what != MidiTransport::Stop) {
        // Play: a lost server is tried now rather than at the next attempt.
        m_watch.TryNow();
    }
}

void JackMidiSink::Send(std::uint32_t message) {
    const std::lock_guard lock(m_mutex);
    Client* client = m_client.get();
    if (!client || client->gone) {
        return;  // the server went away: nothing to wait for, nothing sent
    }
    Timed timed{};
    timed.bytes[0] = static_cast<std::uint8_t>(message & 0xFF);
    timed.bytes[1] = static_cast<std::uint8_t>((message >> 8) & 0xFF);
    timed.bytes[2] = static_cast<std::uint8_t>((message >> 16) & 0xFF);
    timed.size = static_cast<std::uint8_t>(MidiMessageSize(timed.bytes[0]));
    // The frame its time falls on (now, outside steps), the latency on: every message has
    // the same latency, so the callback can place each on its frame. Now is the steps' time,
    // so that a Stop sent at once comes after the clocks placed before it.
    const std::chrono::steady_clock::time_point at =
        m_stepTime != std::chrono::steady_clock::time_point{} ? m_stepTime : m_clock.Now();
    const std::int64_t frame = m_clock.Started()
                                   ? m_clock.FrameOf(at)
                                   : static_cast<std::int64_t>(jack_frame_time(client->client));
    timed.frame = static_cast<jack_nframes_t>(frame) + client->latency;
    timed.time =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    if (jack_ringbuffer_write_space(client->queue) >= sizeof timed) {
        jack_ringbuffer_write(client->queue, reinterpret_cast<const char*>(&timed), sizeof timed);
    }
}

}  // namespace brevanta::sound
