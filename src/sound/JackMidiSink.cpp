#include "JackMidiSink.h"

#include "JackWatch.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>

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
// The frame map follows the server's clock: its frames may run at a rate of their own
// against the steady clock (a sound card's crystal; a dummy driver's period rounded to whole
// microseconds), and a server that falls behind loses time. The map is a straight line at the
// rate of the server's own estimate of its period. The server's estimate of a time's frame is
// late by as much as its cycle woke late, never early: the best of a window of estimates is
// the true one, and it wanders by a few frames over seconds (the server's own clock loop).
// Every move of the map bends the grid, so the map holds its line while the server's place
// stays within a share of the latency of it; when a window finds it farther ahead, or two in
// a row farther behind (the server lost time or restarted, or a small error of rate added up
// over minutes), the line is set there anew, at the server's rate of the moment. A map behind the
// server by over half the latency (its first estimate taken in a cycle that woke very late), or
// ahead of it by more than the latency (its frame counter jumped), is set right at once, before
// messages come too late for their frames.
constexpr double kWindowSeconds = 0.5;
constexpr int kWindowLeast = 8;
constexpr double kMostRateOff = 0.005;
constexpr double kHoldLatencyShare = 0.125;
constexpr double kMostHoldSeconds = 0.002;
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
    bool connected = false;  // the retrying thread's and Open's

    // The map from the steady clock to the server's frames (the senders', under the mutex):
    // the nominal rate from the first time placed, and a correction in frames that runs along
    // a line, set anew only when the server's estimates lie far off it.
    std::chrono::steady_clock::time_point originTime{};
    jack_nframes_t originFrame = 0;
    double lineTime = 0.0;  // seconds from the origin
    double lineFrames = 0.0;
    double lineRate = 0.0;  // frames a second beyond the nominal rate
    std::chrono::steady_clock::time_point windowStart{};
    double windowBest = -1e18;  // the window's best estimate: its distance from the line
    double windowTime = 0.0;
    int windowCount = 0;
    bool farBefore = false;  // the last window's best lay behind the hold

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

    double Line(double time) const { return lineFrames + lineRate * (time - lineTime); }

    // The server's own estimate of its rate, as frames a second beyond the nominal rate;
    // the map's rate when the server has none.
    double ServerRate() const {
        jack_nframes_t frames = 0;
        jack_time_t current = 0;
        jack_time_t next = 0;
        float periodUsecs = 0.0f;
        if (jack_get_cycle_times(client, &frames, &current, &next, &periodUsecs) != 0 ||
            periodUsecs <= 0.0f) {
            return lineRate;
        }
        const double beyond = period * 1e6 / static_cast<double>(periodUsecs) - rate;
        return std::abs(beyond) < kMostRateOff * rate ? beyond : lineRate;
    }

    // The line moved by this many frames at this time, at the server's rate of the moment.
    void SetLine(double time, double moved) {
        lineFrames = Line(time) + moved;
        lineTime = time;
        lineRate = ServerRate();
        windowBest = -1e18;
        windowCount = 0;
        farBefore = false;
    }

    jack_nframes_t FrameOf(std::chrono::steady_clock::time_point at) {
        using namespace std::chrono;
        const auto now = steady_clock::now();
        const auto ahead = duration_cast<microseconds>(at - now).count();
        const jack_time_t when = static_cast<jack_time_t>(
            static_cast<std::int64_t>(jack_get_time()) + static_cast<std::int64_t>(ahead));
        const jack_nframes_t measured = jack_time_to_frames(client, when);
        if (originTime == steady_clock::time_point{}) {
            originTime = at;
            originFrame = measured;
            lineRate = ServerRate();
        }
        // Frames beyond the nominal rate from the origin, the counter's wrap taken out.
        const auto beyondNominal = [this](double time, jack_nframes_t frame) {
            const double nominal = rate * time;
            const auto whole = static_cast<std::int64_t>(std::floor(nominal));
            const auto nominalFrame =
                originFrame + static_cast<jack_nframes_t>(static_cast<std::uint64_t>(whole));
            return static_cast<double>(static_cast<std::int32_t>(frame - nominalFrame)) -
                   (nominal - static_cast<double>(whole));
        };
        const double time = duration<double>(at - originTime).count();
        double error = beyondNominal(time, measured) - Line(time);
        if (error > latency / 2.0 || error < -static_cast<double>(latency)) {
            SetLine(time, error);
            error = 0.0;
        }
        if (error > windowBest) {
            windowBest = error;
            windowTime = time;
        }
        ++windowCount;
        if (windowStart == steady_clock::time_point{}) {
            windowStart = now;
        }
        if (duration<double>(now - windowStart).count() >= kWindowSeconds &&
            windowCount >= kWindowLeast) {
            const double hold = std::min(kHoldLatencyShare * latency, kMostHoldSeconds * rate);
            // Ahead of the map is certain (no estimate comes early); behind it, two windows
            // tell a server that lost time from one whose cycles all woke late.
            if (windowBest > hold || (windowBest < -hold && farBefore)) {
                SetLine(windowTime, windowBest);
            } else {
                farBefore = windowBest < -hold;
            }
            windowStart = now;
            windowBest = -1e18;
            windowCount = 0;
        }
        const double placed = rate * time + Line(time);
        return originFrame +
               static_cast<jack_nframes_t>(static_cast<std::uint64_t>(std::llround(placed)));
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
    m_loss.Reset();
    {
        const std::lock_guard lock(m_mutex);
        m_client = std::move(client);
    }
    {
        const std::lock_guard lock(m_retryMutex);
        m_quit = false;
        m_retryNow = false;
    }
    m_retry = std::thread([this] { Retry(); });
    return kMidiOpenOk;
}

void JackMidiSink::OnServerGone() {
    m_loss.Lose(m_report,
                "MIDI port: the sound server went away (the JACK server shut down); playback "
                "goes on without sound");
    const std::lock_guard lock(m_retryMutex);
    m_retryNow = true;
    m_retryWake.notify_all();
}

void JackMidiSink::Retry() {
    std::unique_lock lock(m_retryMutex);
    while (!m_quit) {
        if (!m_loss.Lost()) {
            m_retryWake.wait(lock, [this] { return m_quit || m_retryNow; });
        } else {
            m_retryWake.wait_for(lock, std::chrono::milliseconds(500),
                                 [this] { return m_quit || m_retryNow; });
        }
        m_retryNow = false;
        if (m_quit || !m_loss.Lost()) {
            continue;
        }
        lock.unlock();
        // Only this thread replaces the client, and Close ends this thread first: the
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
            m_loss.Reset();
        }
        lock.lock();
    }
}

bool JackMidiSink::Connected() const {
    const std::lock_guard lock(m_mutex);
    return m_client && !m_client->gone && !m_loss.Lost();
}

void JackMidiSink::Close() {
    {
        const std::lock_guard lock(m_retryMutex);
        m_quit = true;
        m_retryWake.notify_all();
    }
    if (m_retry.joinable()) {
        m_retry.join();
    }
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

void JackMidiSink::StepTime(std::chrono::steady_clock::time_point ideal) {
    const std::lock_guard lock(m_mutex);
    m_stepTime = ideal;
}

void JackMidiSink::Transport(MidiTransport what, std::chrono::microseconds) {
    if (what != MidiTransport::Stop && m_loss.Lost()) {
        // Play: try to join the server again now rather than at the next attempt.
        const std::lock_guard lock(m_retryMutex);
        m_retryNow = true;
        m_retryWake.notify_all();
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
    // the same latency, so the callback can place each on its frame. Now is mapped as the
    // steps are, so that a Stop sent at once comes after the clocks placed before it.
    const std::chrono::steady_clock::time_point at =
        m_stepTime != std::chrono::steady_clock::time_point{} ? m_stepTime
                                                              : std::chrono::steady_clock::now();
    timed.frame = client->FrameOf(at) + client->latency;
    timed.time =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    if (jack_ringbuffer_write_space(client->queue) >= sizeof timed) {
        jack_ringbuffer_write(client->queue, reinterpret_cast<const char*>(&timed), sizeof timed);
    }
}

}  // namespace brevanta::sound
