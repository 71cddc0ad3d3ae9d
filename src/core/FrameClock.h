#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "StepClock.h"

namespace brevanta {

// The time of an output that keeps time itself: a stream whose frames it counts (the synth's
// rendered blocks, a JACK server's frames). Its time is the steady clock's where the stream
// began, and from there it moves with the stream: t(frame) = anchor + (frame - anchor frame)
// / rate, so that a step due at t sounds at exactly that frame however the stream's pace
// differs from the steady clock's. Between two reports of the stream's position it runs on
// the steady clock, so it also runs on while the stream stands still (its server went away).
// The output's thread reports without a lock; any thread may read.
class FrameClock : public StepClock {
  public:
    explicit FrameClock(std::int64_t framesPerSecond) : m_rate(framesPerSecond) {}

    // The output's own thread: the stream has reached this frame at this steady time.
    void Advance(std::int64_t frame, Clock::time_point now = Clock::now());
    // The stream starts anew (a new stream once its server is back), at this rate (0: the
    // same): the next Advance begins a new frame line where the time stands then. Any thread.
    void Restart(std::int64_t framesPerSecond = 0) {
        if (framesPerSecond > 0) {
            m_nextRate.store(framesPerSecond, std::memory_order_relaxed);
        }
        m_restart.store(true, std::memory_order_release);
    }
    // Whether the stream has reported its position yet; until then the time is steady time.
    bool Started() const { return m_started.load(std::memory_order_acquire); }
    // Whether it has since the last Restart, so that the line is the new stream's.
    bool Reported() const { return Started() && !m_restart.load(std::memory_order_acquire); }

    Clock::time_point Now() const override;
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   Clock::time_point due) override;

    // The frame at which this time falls on the current line, rounded down; exact in whole
    // integers, so that steps a whole number of frames apart stay so.
    std::int64_t FrameOf(Clock::time_point at) const;
    // The same with the fraction kept.
    double PositionOf(Clock::time_point at) const;
    // The time at which a position (a frame and a fraction) falls on the current line, in
    // nanoseconds of the steady clock's epoch.
    double TimeOfPosition(double frame) const;
    std::int64_t Rate() const { return Read().rate; }

  private:
    struct Line {
        std::int64_t anchorFrame = 0;
        std::int64_t anchorNs = 0;
        std::int64_t frame = 0;  // the last position reported, and when
        std::int64_t ns = 0;
        std::int64_t rate = 1;
    };
    Line Read() const;
    std::int64_t TimeOfFrame(const Line& line, std::int64_t frame) const;

    std::atomic<std::int64_t> m_rate;
    std::atomic<std::int64_t> m_nextRate{0};
    // A sequence lock: odd while the output's thread writes the line.
    std::atomic<std::uint32_t> m_sequence{0};
    std::atomic<std::int64_t> m_anchorFrame{0};
    std::atomic<std::int64_t> m_anchorNs{0};
    std::atomic<std::int64_t> m_frame{0};
    std::atomic<std::int64_t> m_ns{0};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_restart{false};
    // Never earlier than what was last read.
    mutable std::atomic<std::int64_t> m_lastNow{0};
};

}  // namespace brevanta
