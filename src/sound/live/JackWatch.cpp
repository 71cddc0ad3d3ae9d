/*
 * Opens clients on a JACK server that is already running, with a limit on the wait, and keeps one
 * of them active to hear the server go away. The constructor and the rate probe both go through
 * OpenClient, which leaves the blocking call to a detached thread and shares the outcome under a
 * mutex. Built without BREVANTA_HAVE_JACK, the same members answer as if no server were there.
 */
#include "JackWatch.h"

#ifdef BREVANTA_HAVE_JACK
#include <jack/jack.h>
#endif

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "DeviceLogging.h"

namespace brevanta::sound {

std::string JackWatch::NoAnswer() {
    return "the JACK server did not answer within " + std::to_string(kAnswerSeconds) + " s";
}

#ifdef BREVANTA_HAVE_JACK

void* JackWatch::OpenClient(const char* name, bool* noAnswer) {
    QuietSoundLibraries();
    if (noAnswer) {
        *noAnswer = false;
    }
    // libjack waits on the server without a time limit: the opening runs on a thread of its
    // own, which closes the client itself if it comes after the caller has given up.
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        // At most one of the two flags is ever set, each under the mutex, so an opened client has
        // one owner: the caller once finished, the thread once givenUp.
        bool finished = false;
        bool givenUp = false;
        jack_client_t* client = nullptr;
    };
    // Shared by both sides, since the detached thread may outlive this call and still needs the
    // mutex and flags.
    auto pending = std::make_shared<Pending>();
    std::thread([pending, clientName = std::string(name)] {
        jack_status_t status{};
        jack_client_t* client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
        // Taken only after the open returns: held across it, the lock would keep wait_for from
        // returning at its limit.
        const std::lock_guard lock(pending->mutex);
        if (pending->givenUp) {
            if (client) {
                jack_client_close(client);
            }
            return;
        }
        pending->client = client;
        pending->finished = true;
        pending->done.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    if (!pending->done.wait_for(lock, std::chrono::seconds(kAnswerSeconds),
                                [&pending] { return pending->finished; })) {
        pending->givenUp = true;
        if (noAnswer) {
            *noAnswer = true;
        }
        return nullptr;
    }
    // Null here means the open failed in time, so noAnswer stays false.
    return pending->client;
}

JackWatch::JackWatch(std::function<void()> onGone) : m_onGone(std::move(onGone)) {
    auto* client = static_cast<jack_client_t*>(OpenClient("Brevanta watch"));
    if (!client) {
        return;
    }
    // Only an active client hears the server: its thread is the one told of the shutdown.
    jack_on_shutdown(client, OnShutdown, this);
    if (jack_activate(client) != 0) {
        jack_client_close(client);
        return;
    }
    m_client = client;
}

JackWatch::~JackWatch() {
    if (m_client) {
        jack_client_close(static_cast<jack_client_t*>(m_client));
    }
}

// Joins just for the reading, so a call can block for up to kAnswerSeconds.
int JackWatch::ServerRate() {
    bool noAnswer = false;
    auto* client = static_cast<jack_client_t*>(OpenClient("Brevanta probe", &noAnswer));
    if (!client) {
        return noAnswer ? -1 : 0;
    }
    const int rate = static_cast<int>(jack_get_sample_rate(client));
    jack_client_close(client);
    return rate;
}

int JackWatch::Rate() const {
    return m_client ? static_cast<int>(jack_get_sample_rate(static_cast<jack_client_t*>(m_client)))
                    : 0;
}

int JackWatch::BufferFrames() const {
    return m_client ? static_cast<int>(jack_get_buffer_size(static_cast<jack_client_t*>(m_client)))
                    : 0;
}

// An empty std::function would throw when called, hence the test.
void JackWatch::OnShutdown(void* self) {
    auto* watch = static_cast<JackWatch*>(self);
    if (watch->m_onGone) {
        watch->m_onGone();
    }
}

#else

JackWatch::JackWatch(std::function<void()> onGone) : m_onGone(std::move(onGone)) {}
JackWatch::~JackWatch() = default;
// Clears noAnswer so that callers report a missing server, not a silent one.
void* JackWatch::OpenClient(const char*, bool* noAnswer) {
    if (noAnswer) {
        *noAnswer = false;
    }
    return nullptr;
}
int JackWatch::ServerRate() {
    return 0;
}
int JackWatch::Rate() const {
    return 0;
}
int JackWatch::BufferFrames() const {
    return 0;
}
void JackWatch::OnShutdown(void*) {}

#endif

}  // namespace brevanta::sound
