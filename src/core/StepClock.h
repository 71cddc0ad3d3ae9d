#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brevanta {

// The time that playback steps go by. Live playback runs on the steady clock; `steps` and
// offline rendering on a virtual one that jumps to each deadline at once; tests on one they
// move by hand.
class StepClock {
  public:
    using Clock = std::chrono::steady_clock;

    virtual ~StepClock() = default;
    virtual Clock::time_point Now() const = 0;
    // Waits on wake (lock held, as for a condition variable) until the clock reaches due or
    // wake is notified, whichever comes first; may also return early for no reason.
    virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                           Clock::time_point due) = 0;
};

class RealClock : public StepClock {
  public:
    Clock::time_point Now() const override { return Clock::now(); }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   Clock::time_point due) override {
        wake.wait_until(lock, due);
    }
};

// Waiting costs nothing: the clock is at every deadline as soon as it is asked to be.
class VirtualClock : public StepClock {
  public:
    Clock::time_point Now() const override { return m_now; }
    void WaitUntil(std::unique_lock<std::mutex>&, std::condition_variable&,
                   Clock::time_point due) override {
        m_now = std::max(m_now, due);
    }

  private:
    Clock::time_point m_now{};
};

}  // namespace brevanta
