#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MidiSink.h"

namespace brevanta::sound {

// Sends MIDI clock along with the notes of another sink (a port or the recorder), so that
// other instruments follow the tempo: Start (0xFA) when playback starts from the beginning,
// 24 clocks (0xF8) per step evenly spaced over it (a step is a beat), Stop (0xFC) at Stop,
// Pause and the end point, and the Song Position Pointer then Continue (0xFB) when playback
// resumes after a pause. A step's first clock goes with the step, before its notes. The
// others are handed at once, each with its time, to a sink that plays ahead (a JACK port
// places them on their frames); for any other sink a thread of the clock's own sends each
// at its time.
class MidiClockSink : public MidiSink {
  public:
    explicit MidiClockSink(std::unique_ptr<MidiSink> target);
    ~MidiClockSink() override;
    MidiClockSink(const MidiClockSink&) = delete;
    MidiClockSink& operator=(const MidiClockSink&) = delete;

    int Open() override;
    void Send(std::uint32_t message) override;
    void Close() override;
    std::string Failure() const override { return m_target->Failure(); }
    bool WritesTo(const std::string& path) const override { return m_target->WritesTo(path); }
    bool ServerLost() const override { return m_target->ServerLost(); }
    SinkStatus Status() const override { return m_target->Status(); }
    void StepTime(std::chrono::steady_clock::time_point ideal) override;
    bool PlaysAhead() const override { return m_ahead; }
    StepClock* Clock() override { return m_target->Clock(); }
    std::chrono::microseconds Latency() const override { return m_target->Latency(); }
    void Transport(MidiTransport what, std::chrono::microseconds stepPeriod) override;

    MidiSink& Target() { return *m_target; }

    static constexpr int kClocksPerStep = 24;

  private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Timed {
        TimePoint at;
        std::uint32_t message;
    };
    // Hands the message to the target with its time; the target's lock held.
    void SendLocked(TimePoint at, std::uint32_t message);
    void Run();

    std::unique_ptr<MidiSink> m_target;
    bool m_ahead = false;      // the target plays ahead: no thread of our own
    std::mutex m_targetMutex;  // the target, between the stepping thread and the clock's
    std::mutex m_mutex;        // the rest. Lock order: the target's first.
    std::condition_variable m_wake;
    std::thread m_thread;
    bool m_quit = false;
    std::vector<Timed> m_queue;  // the clock thread's, in time order
    TimePoint m_stepTime{};
    std::chrono::nanoseconds m_period{0};
    bool m_running = false;
    // Told to start or continue: the next step sends Start, or the position and Continue.
    enum class Pending { None, Start, Continue } m_pending = Pending::None;
    long long m_steps = 0;  // steps clocked since Start, for the song position
};

}  // namespace brevanta::sound
