#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "MidiSink.h"
#include "Reporter.h"

struct HMIDIOUT__;

namespace brevanta::winmm {

struct WinMmPort {
    unsigned id;  // WinMM's device number
    std::string name;
};

// WinMM's MIDI output devices, in its order, with their names in UTF-8.
std::vector<WinMmPort> ListWinMmPorts();

// Picks a device by exact name, else by number, else by case-insensitive part of its name;
// -1 when none fits.
int MatchWinMmPort(const std::vector<WinMmPort>& ports, const std::string& name);

// WinMM's own words for a MIDI result code, in UTF-8.
std::string WinMmErrorText(unsigned result);

// Notes through WinMM: the MIDI mapper (the system's default synth) unless a device is named.
class WinMmSink : public MidiSink {
  public:
    // device: empty for the MIDI mapper; "#first" for the first device; else a device's name,
    // number or part of its name (see MatchWinMmPort).
    explicit WinMmSink(std::string device = {}, sound::Reporter report = {});
    ~WinMmSink() override;
    WinMmSink(const WinMmSink&) = delete;
    WinMmSink& operator=(const WinMmSink&) = delete;

    // WinMM's result as the MidiOpenResult of the same meaning; the mapper's "invalid setup",
    // which is what it says when the system has no device, counts as no device.
    int Open() override;
    void Send(std::uint32_t message) override;
    void Close() override;
    SinkStatus Status() const override;
    // WinMM cannot say when a synth has gone quiet: waits a drum's ring after the last note,
    // before the program closes the device and ends.
    void Drain() override;

    static constexpr const char* kFirstDevice = "#first";

  private:
    int Fail(int code, const std::string& reason);

    std::string m_device;
    sound::Reporter m_report;
    HMIDIOUT__* m_out = nullptr;
    // When the last message went out, on the steady clock; zero before any.
    std::atomic<std::chrono::steady_clock::rep> m_lastSent{0};
    mutable std::mutex m_mutex;  // guards m_name and m_problem for Status on any thread
    std::string m_name;
    std::string m_problem;
};

}  // namespace brevanta::winmm
