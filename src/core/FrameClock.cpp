/*
 * Turns a stream's reported frame counts into a time that does not run backwards, and times back
 * into frames. One thread publishes the line (anchor, last report, rate) through Advance under a
 * sequence lock. Readers copy it whole with Read, trying again if a write overlapped, and do their
 * conversion from that one copy. A restart asked for elsewhere takes effect at the next Advance.
 */
#include "FrameClock.h"

#include <algorithm>
#include <thread>

namespace brevanta {

namespace {

// 128 bits for products of a time or frame difference: at 48000 frames per second a 64-bit product
// would overflow after about 53 hours.
__extension__ typedef __int128 Wide;

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::int64_t Ns(StepClock::Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// Rounded towards minus infinity, unlike the division's truncation.
std::int64_t FloorDiv(Wide value, Wide by) {
    Wide quotient = value / by;
    // A remainder with differing signs means truncation rounded up: -3 / 2 gives -1 and becomes
    // -2, so frames before the anchor round the same way as those after it.
    if ((value % by != 0) && ((value < 0) != (by < 0))) {
        --quotient;
    }
    return static_cast<std::int64_t>(quotient);
}

}  // namespace

void FrameClock::Advance(std::int64_t frame, Clock::time_point now) {
    const std::int64_t nowNs = Ns(now);
    Line line{m_anchorFrame.load(std::memory_order_relaxed),
              m_anchorNs.load(std::memory_order_relaxed), m_frame.load(std::memory_order_relaxed),
              m_ns.load(std::memory_order_relaxed), m_rate.load(std::memory_order_relaxed)};
    const bool restart = m_restart.exchange(false, std::memory_order_acq_rel);
    if (!m_started.load(std::memory_order_relaxed)) {
        line.anchorFrame = frame;
        line.anchorNs = nowNs;
    } else if (restart) {
        // The time went on by the steady clock while the old stream stood still.
        line.anchorNs = TimeOfFrame(line, line.frame) + (nowNs - line.ns);
        line.anchorFrame = frame;
    }
    if (restart) {
        // Only now, because the new anchor above is worked out at the old stream's rate. Swapping
        // in 0 uses the value once, so a later Restart(0) keeps the rate in force.
        if (const std::int64_t rate = m_nextRate.exchange(0, std::memory_order_relaxed); rate > 0) {
            line.rate = rate;
        }
    }
    line.frame = frame;
    line.ns = nowNs;
    // Odd while the line is written; the exchange keeps the writes below from coming before it.
    const std::uint32_t sequence = m_sequence.load(std::memory_order_relaxed);
    m_sequence.exchange(sequence + 1, std::memory_order_acq_rel);
    m_anchorFrame.store(line.anchorFrame, std::memory_order_release);
    m_anchorNs.store(line.anchorNs, std::memory_order_release);
    m_frame.store(line.frame, std::memory_order_release);
    m_ns.store(line.ns, std::memory_order_release);
    m_rate.store(line.rate, std::memory_order_release);
    m_sequence.store(sequence + 2, std::memory_order_release);
    m_started.store(true, std::memory_order_release);
}

FrameClock::Line FrameClock::Read() const {
    Line line;
    for (;;) {
        const std::uint32_t before = m_sequence.load(std::memory_order_acquire);
        if (before & 1u) {
            std::this_thread::yield();
            continue;
        }
        // Acquiring loads: the second look at the sequence comes after all of them.
        line.anchorFrame = m_anchorFrame.load(std::memory_order_acquire);
        line.anchorNs = m_anchorNs.load(std::memory_order_acquire);
        line.frame = m_frame.load(std::memory_order_acquire);
        line.ns = m_ns.load(std::memory_order_acquire);
        line.rate = m_rate.load(std::memory_order_acquire);
        // An unchanged even count means no write overlapped the loads; otherwise the copy may mix
        // two lines and is taken again.
        if (m_sequence.load(std::memory_order_relaxed) == before) {
            return line;
        }
    }
}

std::int64_t FrameClock::TimeOfFrame(const Line& line, std::int64_t frame) const {
    return line.anchorNs +
           FloorDiv(static_cast<Wide>(frame - line.anchorFrame) * kNsPerSecond, line.rate);
}

StepClock::Clock::time_point FrameClock::Now() const {
    const std::int64_t steadyNs = Ns(Clock::now());
    std::int64_t now = steadyNs;
    if (Started()) {
        const Line line = Read();
        // A report may come in after steadyNs was taken, making the difference negative, hence the
        // floor of 0.
        now = TimeOfFrame(line, line.frame) + std::max<std::int64_t>(0, steadyNs - line.ns);
    }
    std::int64_t last = m_lastNow.load(std::memory_order_relaxed);
    // Raises m_lastNow to now unless another thread already stored a later time; a failed exchange
    // reloads last. When the stream's time falls back, callers get the last time again until it
    // catches up.
    while (now > last && !m_lastNow.compare_exchange_weak(last, now, std::memory_order_relaxed)) {
    }
    return Clock::time_point(std::chrono::nanoseconds(std::max(now, last)));
}

void FrameClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                           Clock::time_point due) {
    // The steady time by which the stream should be there; the caller asks again on waking.
    const Clock::time_point steadyDue = Clock::now() + (due - Now());
    wake.wait_until(lock, steadyDue);
}

// At 48000 frames per second, 1 ms past the anchor gives 48 frames after it, and 1 ns before the
// anchor gives 1 frame before it.
std::int64_t FrameClock::FrameOf(Clock::time_point at) const {
    const Line line = Read();
    return line.anchorFrame +
           FloorDiv(static_cast<Wide>(Ns(at) - line.anchorNs) * line.rate, kNsPerSecond);
}

double FrameClock::PositionOf(Clock::time_point at) const {
    const Line line = Read();
    return static_cast<double>(line.anchorFrame) +
           static_cast<double>(Ns(at) - line.anchorNs) * static_cast<double>(line.rate) / 1e9;
}

double FrameClock::TimeOfPosition(double frame) const {
    const Line line = Read();
    return static_cast<double>(line.anchorNs) +
           (frame - static_cast<double>(line.anchorFrame)) * 1e9 / static_cast<double>(line.rate);
}

}  // namespace brevanta
