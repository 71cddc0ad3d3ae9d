#include "JackMidiSink.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace brevanta::sound {

namespace {

const char* const kClientName = "Brevanta";

// One message on its way to the process callback: the frame it is due at and its bytes.
struct Timed {
    jack_nframes_t frame;
    std::uint8_t size;
    std::uint8_t bytes[3];
};

constexpr std::size_t kQueueMessages = 4096;

// Frames compared across the 32-bit counter's wrap.
bool Before(jack_nframes_t a, jack_nframes_t b) {
    return static_cast<std::int32_t>(a - b) < 0;
}

}  // namespace

struct JackMidiSink::Client {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    jack_ringbuffer_t* queue = nullptr;
    jack_nframes_t period = 0;
    double rate = 0.0;
    ServerWatch* watch = nullptr;
    // The run's first step: its deadline and the frame it was placed at.
    std::chrono::steady_clock::time_point anchorTime{};
    jack_nframes_t anchorFrame = 0;
    jack_nframes_t lastFrame = 0;  // of the last message queued
    // The callback's own: messages taken from the queue whose frame is still to come.
    std::array<Timed, kQueueMessages> waiting{};
    std::size_t waitingCount = 0;

    ~Client() {
        if (client) {
            jack_deactivate(client);
            jack_client_close(client);
        }
        if (queue) {
            jack_ringbuffer_free(queue);
        }
    }

    static int Process(jack_nframes_t frames, void* data) {
        auto* self = static_cast<Client*>(data);
        void* buffer = jack_port_get_buffer(self->port, frames);
        jack_midi_clear_buffer(buffer);
        Timed message;
        while (self->waitingCount < self->waiting.size() &&
               jack_ringbuffer_read(self->queue, reinterpret_cast<char*>(&message),
                                    sizeof message) == sizeof message) {
            // Kept in frame order: a clock tick queued ahead may come before a step's notes.
            std::size_t at = self->waitingCount++;
            while (at > 0 && Before(message.frame, self->waiting[at - 1].frame)) {
                self->waiting[at] = self->waiting[at - 1];
                --at;
            }
            self->waiting[at] = message;
        }
        const jack_nframes_t start = jack_last_frame_time(self->client);
        std::size_t written = 0;
        for (; written < self->waitingCount; ++written) {
            const Timed& next = self->waiting[written];
            if (!Before(next.frame, start + frames)) {
                break;
            }
            // Late (a step sent after its frame went by): at the start of this period.
            const jack_nframes_t offset = Before(next.frame, start) ? 0 : next.frame - start;
            jack_midi_event_write(buffer, offset, next.bytes, next.size);
        }
        std::copy(self->waiting.begin() + static_cast<std::ptrdiff_t>(written),
                  self->waiting.begin() + static_cast<std::ptrdiff_t>(self->waitingCount),
                  self->waiting.begin());
        self->waitingCount -= written;
        return 0;
    }

    static void Shutdown(void* data) {
        static_cast<Client*>(data)->watch->Lost(std::string("JACK MIDI: ") + kServerWentAway);
    }
};

JackMidiSink::JackMidiSink(std::string destination, Reporter report)
    : m_destination(std::move(destination)), m_report(std::move(report)) {
    m_watch.SetReport([this](const std::string& line) {
        if (m_report) {
            m_report(line + "; playing on, and trying again every second");
        }
    });
    m_watch.SetReconnect([this] {
        std::string reason;
        return Connect(reason) == kMidiOpenOk;
    });
}

JackMidiSink::~JackMidiSink() {
    Close();
}

int JackMidiSink::Connect(std::string& reason) {
    QuietSoundLibraries();
    auto client = std::make_unique<Client>();
    client->watch = &m_watch;
    jack_status_t status{};
    client->client = jack_client_open(kClientName, JackNoStartServer, &status);
    if (!client->client) {
        reason = "no JACK server";
        return kMidiOpenBadDevice;
    }
    client->period = jack_get_buffer_size(client->client);
    client->rate = jack_get_sample_rate(client->client);
    client->queue = jack_ringbuffer_create(kQueueMessages * sizeof(Timed));
    client->port =
        jack_port_register(client->client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!client->queue || !client->port) {
        reason = "cannot make a JACK MIDI port";
        return kMidiOpenError;
    }
    jack_ringbuffer_mlock(client->queue);
    client->lastFrame = jack_frame_time(client->client);
    jack_set_process_callback(client->client, &Client::Process, client.get());
    jack_on_shutdown(client->client, &Client::Shutdown, client.get());
    if (jack_activate(client->client) != 0) {
        reason = "cannot start the JACK client";
        return kMidiOpenError;
    }
    if (!jack_port_by_name(client->client, m_destination.c_str())) {
        reason = "no JACK MIDI port named " + m_destination;
        return kMidiOpenBadDevice;
    }
    if (jack_connect(client->client, jack_port_name(client->port), m_destination.c_str()) != 0) {
        reason = "cannot connect to " + m_destination;
        return kMidiOpenError;
    }
    std::lock_guard lock(m_mutex);
    m_client = std::move(client);
    return kMidiOpenOk;
}

int JackMidiSink::Open() {
    Close();
    m_lastError.clear();
    std::string reason;
    const int code = Connect(reason);
    if (code != kMidiOpenOk) {
        m_lastError = reason;
        if (m_report) {
            m_report("MIDI port: " + reason);
        }
    }
    return code;
}

void JackMidiSink::Close() {
    // The watch first: it may be connecting again.
    m_watch.Stop();
    std::unique_ptr<Client> client;
    {
        std::lock_guard lock(m_mutex);
        client = std::move(m_client);
    }
}

bool JackMidiSink::Connected() const {
    std::lock_guard lock(m_mutex);
    return m_client && !m_watch.IsLost();
}

void JackMidiSink::StepTime(std::chrono::steady_clock::time_point ideal) {
    std::lock_guard lock(m_mutex);
    m_stepTime = ideal;
    if (!m_client || ideal == std::chrono::steady_clock::time_point{} || m_watch.IsLost()) {
        return;
    }
    // The server's own estimate of the step's frame wavers by a few frames from one call to
    // the next; the steps are placed on a grid at the server's rate from the run's first,
    // and only a lasting difference (a sound card's own rate) moves them.
    using namespace std::chrono;
    const auto now = steady_clock::now();
    const jack_time_t at =
        static_cast<jack_time_t>(static_cast<std::int64_t>(jack_get_time()) +
                                 duration_cast<microseconds>(ideal - now).count());
    const jack_nframes_t measured = jack_time_to_frames(m_client->client, at);
    Client& client = *m_client;
    if (client.anchorTime == steady_clock::time_point{} || ideal - client.anchorTime > hours(1) ||
        ideal < client.anchorTime) {
        client.anchorTime = ideal;
        client.anchorFrame = measured;
    }
    const double onGrid = duration<double>(ideal - client.anchorTime).count() * client.rate;
    const double observed =
        static_cast<double>(static_cast<std::int32_t>(measured - client.anchorFrame)) - onGrid;
    const double offset = m_follower.Follow(ideal, observed);
    m_stepFrame = client.anchorFrame + static_cast<jack_nframes_t>(std::llround(onGrid + offset));
}

void JackMidiSink::Send(std::uint32_t message) {
    std::lock_guard lock(m_mutex);
    if (!m_client) {
        return;
    }
    if (m_watch.IsLost()) {
        // The callback's client is gone; the watch replaces it.
        return;
    }
    Timed timed{};
    timed.bytes[0] = static_cast<std::uint8_t>(message & 0xFF);
    timed.bytes[1] = static_cast<std::uint8_t>((message >> 8) & 0xFF);
    timed.bytes[2] = static_cast<std::uint8_t>((message >> 16) & 0xFF);
    timed.size = static_cast<std::uint8_t>(MidiMessageSize(timed.bytes[0]));
    // The frame the step was due at (now, outside steps), one period on: every message has
    // the same latency, so the callback can place each on its frame.
    const jack_nframes_t due = m_stepTime != std::chrono::steady_clock::time_point{}
                                   ? m_stepFrame
                                   : jack_frame_time(m_client->client);
    timed.frame = due + m_client->period;
    // A message sent at once never overtakes one placed on its step's frame before it (the
    // clock's Stop after the last tick).
    if (Before(timed.frame, m_client->lastFrame)) {
        timed.frame = m_client->lastFrame;
    }
    m_client->lastFrame = timed.frame;
    if (jack_ringbuffer_write_space(m_client->queue) >= sizeof timed) {
        jack_ringbuffer_write(m_client->queue, reinterpret_cast<const char*>(&timed), sizeof timed);
    }
}

}  // namespace brevanta::sound
