#pragma once

#include <functional>
#include <string>

namespace brevanta::sound {

// Hears when the JACK server goes away. The clients that play through it belong to FluidSynth
// and RtMidi, which keep their shutdown notices to themselves; this is a client of its own,
// with no ports, on the same (default) server.
class JackWatch {
  public:
    // onGone runs once, on libjack's thread, when the server shuts down or drops us. Watches
    // nothing when no server answers.
    explicit JackWatch(std::function<void()> onGone);
    ~JackWatch();
    JackWatch(const JackWatch&) = delete;
    JackWatch& operator=(const JackWatch&) = delete;

    bool Watching() const { return m_client != nullptr; }
    // How long a JACK server has to answer a new client: one that is there but does not run
    // (stopped, hung) would keep the caller waiting for ever.
    static constexpr int kAnswerSeconds = 5;
    // Why a server that did not answer in time failed, for messages.
    static std::string NoAnswer();
    // A client (jack_client_t) of the default server, never started for the asking, waiting at
    // most kAnswerSeconds for it; null when there is none, and then noAnswer says whether one
    // is there but did not answer in time (a client it opens later is closed again).
    static void* OpenClient(const char* name, bool* noAnswer = nullptr);
    // The sample rate of the JACK server that runs for this user (the default one, never
    // started for the asking); 0 when none is there, -1 when it did not answer in time.
    static int ServerRate();
    // The server's sample rate and period in frames, as it runs; 0 when not watching.
    int Rate() const;
    int BufferFrames() const;

  private:
    static void OnShutdown(void* self);

    std::function<void()> m_onGone;
    void* m_client = nullptr;  // jack_client_t
};

}  // namespace brevanta::sound
