#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ClockFollower.h"
#include "MidiSink.h"
#include "ServerWatch.h"
#include "SoundLog.h"

namespace brevanta::sound {

// A JACK MIDI output of our own, connected to one JACK MIDI input port. Each message is
// written in the process callback at the frame its step was due, one period later: a
// constant latency, so that notes keep the step grid to the frame whatever the period size.
// When the server goes away, the sink says so once, drops what is sent and connects again
// by itself when the server is back.
class JackMidiSink : public MidiSink {
  public:
    explicit JackMidiSink(std::string destination, Reporter report = {});
    ~JackMidiSink() override;
    JackMidiSink(const JackMidiSink&) = delete;
    JackMidiSink& operator=(const JackMidiSink&) = delete;

    // No server or no such port: 2; anything else: 1.
    int Open() override;
    void Send(std::uint32_t message) override;
    void Close() override;
    void StepTime(std::chrono::steady_clock::time_point ideal) override;

    const std::string& LastError() const { return m_lastError; }
    bool Connected() const;

  private:
    struct Client;
    // Opens the client, its port and the connection; the code and the reason when it cannot.
    int Connect(std::string& reason);
    void Lost();

    std::string m_destination;
    Reporter m_report;
    std::string m_lastError;
    mutable std::mutex m_mutex;  // the client, between the senders and the watch
    std::unique_ptr<Client> m_client;
    std::chrono::steady_clock::time_point m_stepTime{};
    std::uint32_t m_stepFrame = 0;  // the frame of the step being sent
    ClockFollower m_follower{{32, 8.0, 2.0}};
    ServerWatch m_watch;
};

}  // namespace brevanta::sound
