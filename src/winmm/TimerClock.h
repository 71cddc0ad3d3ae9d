#pragma once

#include "StepClock.h"

namespace brevanta::winmm {

// How TimerClock waits, best first.
enum class TimerKind {
    HighResolution,  // a high-resolution waitable timer (Windows 10 1803 and later)
    RaisedPeriod,    // a plain waitable timer with the system's timer period raised to 1 ms
    ConditionOnly,   // no timer could be made: the condition variable's own wait
};

// The steady clock, waited on with a waitable timer: a condition variable's timed wait on
// Windows wakes on the system tick, up to 15.6 ms late.
class TimerClock : public StepClock {
  public:
    TimerClock();
    ~TimerClock() override;
    TimerClock(const TimerClock&) = delete;
    TimerClock& operator=(const TimerClock&) = delete;

    Clock::time_point Now() const override { return Clock::now(); }
    // Waits with the lock let go, in slices short enough that a Stop or Start notified on
    // wake meanwhile is seen soon after; the caller checks its state again on return.
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   Clock::time_point due) override;

    TimerKind Kind() const { return m_kind; }

  private:
    void* m_timer = nullptr;
    TimerKind m_kind = TimerKind::ConditionOnly;
};

const char* TimerKindName(TimerKind kind);

}  // namespace brevanta::winmm
