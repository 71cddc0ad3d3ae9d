#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "BrevantaDoc.h"
#include "BrevantaView.h"
#include "Sequencer.h"
#include "StepClock.h"

namespace brevanta::test {

// A clock that moves only when the test sets it. A waiting thread looks at it every 100 µs
// of real time, so that setting it needs no signal.
class ScriptedClock : public StepClock {
  public:
    Clock::time_point Now() const override {
        return Clock::time_point(Clock::duration(m_ticks.load()));
    }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   Clock::time_point) override {
        wake.wait_for(lock, std::chrono::microseconds(100));
    }
    void Set(Clock::time_point now) { m_ticks.store(now.time_since_epoch().count()); }

  private:
    std::atomic<Clock::rep> m_ticks{std::chrono::nanoseconds(std::chrono::seconds(1)).count()};
};

// Keeps every message with the clock's time when it came and the deadline of its step.
class TimedSink : public MidiSink {
  public:
    struct Sent {
        StepClock::Clock::time_point at;
        StepClock::Clock::time_point due;
        std::uint32_t message;
    };
    explicit TimedSink(const StepClock& clock) : m_clock(clock) {}
    int Open() override { return kMidiOpenOk; }
    void Send(std::uint32_t message) override { sent.push_back({m_clock.Now(), m_due, message}); }
    void Close() override {}
    void StepTime(StepClock::Clock::time_point ideal) override { m_due = ideal; }
    std::chrono::microseconds Latency() const override { return latency; }

    std::vector<Sent> sent;
    std::chrono::microseconds latency{};  // as an output that plays its notes later does

  private:
    const StepClock& m_clock;
    StepClock::Clock::time_point m_due{};
};

// A view whose steps run on the sequencer's own thread, on a scripted clock. The test thread
// plays the user-interface thread: it hands events to the view under the document's lock.
// The thread starts with the rig, or at the test's own sequencer.Launch (kLaunchLater).
struct ThreadRig {
    using Clock = StepClock::Clock;
    static constexpr bool kLaunchLater = false;

    ScriptedClock clock;
    CBrevantaDoc doc;
    Sequencer sequencer{clock};
    SequencerHost host{sequencer};
    TimedSink sink{clock};
    CBrevantaView view{doc, host, &sink};

    std::mutex mutex;
    std::condition_variable stepped;
    long long steps = 0;
    // The play position after each step, as the thread saw it.
    std::vector<std::pair<int, int>> positions;

    explicit ThreadRig(bool launch = true) {
        sequencer.Attach(view);
        sequencer.SetObserver([this](const Sequencer::Tick&) {
            {
                const std::lock_guard lock(mutex);
                ++steps;
                positions.emplace_back(view.m_playStrip, view.m_playColumn);
            }
            stepped.notify_all();
        });
        if (launch) {
            sequencer.Launch();
        }
    }
    ~ThreadRig() { sequencer.Shutdown(); }

    // Runs f as a user-interface handler does: under the document's lock.
    template <class F>
    auto Gui(F f) {
        const ViewLock::Hold hold(doc.Lock());
        return f();
    }

    long long Steps() {
        const std::lock_guard lock(mutex);
        return steps;
    }
    // Waits (real time, with a generous limit) until the thread has run count steps in all.
    bool WaitForSteps(long long count) {
        std::unique_lock lock(mutex);
        return stepped.wait_for(lock, std::chrono::seconds(10), [&] { return steps >= count; });
    }
    // Moves the clock to the next step's deadline and waits for the step; false when the
    // timer is stopped.
    bool Step() {
        if (!sequencer.Running()) {
            return false;
        }
        const long long before = Steps();
        clock.Set(sequencer.NextDue());
        return WaitForSteps(before + 1);
    }
};

}  // namespace brevanta::test
