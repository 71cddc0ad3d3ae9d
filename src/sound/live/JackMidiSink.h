#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "FrameClock.h"
#include "MidiSink.h"
#include "Reporter.h"
#include "ServerWatch.h"

namespace brevanta::sound {

// A JACK MIDI output of the program's own, connected to one JACK MIDI input port. The
// server's frames are its clock: the steps go by them, and the sends go through a lock-free
// queue to the process callback, which writes each message at the frame its step's time falls
// on, a constant latency later (whole periods, at least 10 ms and a period and 5 ms), so that
// notes keep the step grid to the frame at any period size. When
// the server goes away the sink says so once, drops what is sent without waiting, and joins
// the server again by itself when it is back (tried every half second, and at once when
// playback starts).
class JackMidiSink : public MidiSink {
  public:
    explicit JackMidiSink(std::string destination, Reporter report = {});
    ~JackMidiSink() override;
    JackMidiSink(const JackMidiSink&) = delete;
    JackMidiSink& operator=(const JackMidiSink&) = delete;

    // No server or no such port: 2; anything else: 1.
    int Open() override;
    void Send(std::uint32_t message) override;
    // Waits (2 s at most) for what is queued to reach the server, then leaves it.
    void Close() override;
    void StepTime(std::chrono::steady_clock::time_point ideal) override;
    bool PlaysAhead() const override { return true; }
    // The server's frames; steady time while there is no server.
    StepClock* Clock() override;
    std::chrono::microseconds Latency() const override;
    bool ServerLost() const override { return m_watch.IsLost(); }
    void Transport(MidiTransport what, std::chrono::microseconds stepPeriod) override;

    const std::string& LastError() const { return m_lastError; }
    // Connected to the destination on a running server.
    bool Connected() const;

  private:
    struct Client;
    // A client of its own on the server, active; null with the code and reason when not.
    std::unique_ptr<Client> OpenClient(int& code, std::string& reason);
    bool ConnectDestination(Client& client, std::string& reason) const;
    void OnServerGone();
    // The watch's attempt to join the server again; true when connected.
    bool Reconnect();

    std::string m_destination;
    Reporter m_report;
    std::string m_lastError;

    // Guards the client between the senders and the watch's thread.
    mutable std::mutex m_mutex;
    std::unique_ptr<Client> m_client;
    std::chrono::steady_clock::time_point m_stepTime{};
    FrameClock m_clock{48000};
    // Tries a lost server every half second, and at once when playback starts.
    ServerWatch m_watch;
    static constexpr std::chrono::milliseconds kRetryInterval{500};
};

}  // namespace brevanta::sound
