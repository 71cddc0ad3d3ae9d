#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MidiSink.h"
#include "Reporter.h"

class RtMidiOut;

namespace brevanta::sound {

struct MidiPortInfo {
    std::string api;  // "ALSA", "JACK", "Windows MultiMedia", ...
    unsigned index;   // within its API
    std::string name;
};

struct MidiPortList {
    std::vector<MidiPortInfo> ports;
    std::vector<std::string> problems;  // why an API offered nothing
};

// Every MIDI output port of every MIDI system this build supports, in the order listed.
MidiPortList ListMidiPorts();

// Picks a port by exact name, else by number in the list, else by case-insensitive part of
// its name; -1 when none fits.
int MatchMidiPort(const std::vector<MidiPortInfo>& ports, const std::string& name);

// An external MIDI output port through RtMidi; the first port when none is named.
class MidiPortSink : public MidiSink {
  public:
    explicit MidiPortSink(std::string portName, Reporter report = {});
    ~MidiPortSink() override;
    MidiPortSink(const MidiPortSink&) = delete;
    MidiPortSink& operator=(const MidiPortSink&) = delete;

    // No port, or none that fits the name: 2; a port that will not open: 1.
    int Open() override;
    void Send(std::uint32_t message) override;
    void Close() override;
    bool ServerLost() const override;
    // A JACK port is played through a JACK client of the program's own, to the frame.
    void StepTime(std::chrono::steady_clock::time_point ideal) override;
    bool PlaysAhead() const override;
    StepClock* Clock() override { return m_jack ? m_jack->Clock() : nullptr; }
    std::chrono::microseconds Latency() const override {
        return m_jack ? m_jack->Latency() : std::chrono::microseconds{};
    }
    void Transport(MidiTransport what, std::chrono::microseconds stepPeriod) override;
    SinkStatus Status() const override {
        return !m_lastError.empty() ? SinkStatus::Silent(m_lastError)
               : ServerLost()       ? SinkStatus::Silent("the sound server went away")
                                    : SinkStatus::Playing("MIDI port " + m_openedName);
    }

    // The port that Open chose.
    const std::string& PortName() const { return m_openedName; }
    const std::string& LastError() const { return m_lastError; }

  private:
    int Fail(int code, const std::string& reason);

    std::string m_portName;
    Reporter m_report;
    std::unique_ptr<RtMidiOut> m_out;
    std::string m_openedName;
    std::string m_lastError;
    std::string m_rtError;             // set by RtMidi's error callback
    std::unique_ptr<MidiSink> m_jack;  // a JACK port, played to the frame
};

}  // namespace brevanta::sound
