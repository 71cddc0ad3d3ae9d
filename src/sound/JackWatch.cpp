/*
 * Keeps an otherwise idle JACK client open to learn when the server shuts down, and reads the
 * server's rate and buffer size through it. JackNoStartServer means that looking for a server does
 * not launch one. Built without BREVANTA_HAVE_JACK, the queries return 0 and the callback is
 * stored but not called.
 */
#include "JackWatch.h"

#ifdef BREVANTA_HAVE_JACK
#include <jack/jack.h>
#endif

#include "SoundLog.h"

namespace brevanta::sound {

#ifdef BREVANTA_HAVE_JACK

JackWatch::JackWatch(std::function<void()> onGone) : m_onGone(std::move(onGone)) {
    QuietSoundLibraries();
    jack_status_t status{};
    jack_client_t* client = jack_client_open("Brevanta watch", JackNoStartServer, &status);
    if (!client) {
        return;
    }
    // Only an active client hears the server: its thread is the one told of the shutdown.
    jack_on_shutdown(client, OnShutdown, this);
    // JACK wants the shutdown callback registered before activation, so this comes second.
    if (jack_activate(client) != 0) {
        jack_client_close(client);
        return;
    }
    // Set only after activation succeeds: null makes Rate and BufferFrames return 0 and leaves the
    // destructor nothing to close.
    m_client = client;
}

JackWatch::~JackWatch() {
    if (m_client) {
        jack_client_close(static_cast<jack_client_t*>(m_client));
    }
}

// Opens and closes a client of its own, so it needs no JackWatch object; 0 means no client could
// be opened.
int JackWatch::ServerRate() {
    QuietSoundLibraries();
    jack_status_t status{};
    jack_client_t* client = jack_client_open("Brevanta probe", JackNoStartServer, &status);
    if (!client) {
        return 0;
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

// Runs on a JACK thread, so m_onGone must be fit to be called from there.
void JackWatch::OnShutdown(void* self) {
    auto* watch = static_cast<JackWatch*>(self);
    if (watch->m_onGone) {
        watch->m_onGone();
    }
}

#else

JackWatch::JackWatch(std::function<void()> onGone) : m_onGone(std::move(onGone)) {}
JackWatch::~JackWatch() = default;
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
