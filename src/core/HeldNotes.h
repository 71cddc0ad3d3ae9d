#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "MidiSink.h"

namespace brevanta {

// Keeps what the view sends during one step, so that whoever runs the steps decides what goes
// on to the real sink (if any), and when, once the step is over.
class HeldNotes : public MidiSink {
  public:
    explicit HeldNotes(MidiSink* target = nullptr) : m_target(target) {}

    int Open() override;
    void Send(std::uint32_t message) override { m_held.push_back(message); }
    // Start and Continue go on at once (they take effect at the next step); a Stop waits for
    // the step's notes, which it follows.
    void Transport(MidiTransport what, std::chrono::microseconds stepPeriod) override;
    void Close() override;
    // The target's clock and latency: the steps go by them, as for the target itself.
    StepClock* Clock() override { return m_target ? m_target->Clock() : nullptr; }
    std::chrono::microseconds Latency() const override {
        return m_target ? m_target->Latency() : std::chrono::microseconds{};
    }

    const std::vector<std::uint32_t>& Held() const { return m_held; }
    // Room for a step's messages, made before playback starts.
    void Reserve(std::size_t messages) { m_held.reserve(messages); }
    // Sends what is held to the target, then forgets it.
    void Release();
    // Forgets the step's notes; a Stop held stays for the next Release.
    void Drop() { m_held.clear(); }
    // What the target's Open returned.
    int OpenResult() const { return m_openResult; }

  private:
    MidiSink* m_target;
    int m_openResult = kMidiOpenOk;
    std::vector<std::uint32_t> m_held;
    std::optional<std::chrono::microseconds> m_heldStop;
};

}  // namespace brevanta
