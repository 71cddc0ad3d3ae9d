#include "TimerClock.h"

// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <algorithm>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace brevanta::winmm {

namespace {

// The longest single wait: how late a notified Stop or Start may be seen.
constexpr auto kSlice = std::chrono::milliseconds(10);

}  // namespace

TimerClock::TimerClock() {
    m_timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                     TIMER_ALL_ACCESS);
    if (m_timer) {
        m_kind = TimerKind::HighResolution;
        return;
    }
    // Older systems: a plain timer fires on the system tick, made 1 ms for as long as the
    // clock lives.
    m_timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    if (m_timer) {
        timeBeginPeriod(1);
        m_kind = TimerKind::RaisedPeriod;
    }
}

TimerClock::~TimerClock() {
    if (m_kind == TimerKind::RaisedPeriod) {
        timeEndPeriod(1);
    }
    if (m_timer) {
        CloseHandle(m_timer);
    }
}

void TimerClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                           Clock::time_point due) {
    const Clock::time_point now = Clock::now();
    if (due <= now) {
        return;
    }
    if (!m_timer) {
        wake.wait_until(lock, due);
        return;
    }
    const auto wait = std::min<Clock::duration>(due - now, kSlice);
    // Relative due times are negative, in units of 100 ns.
    LARGE_INTEGER relative;
    relative.QuadPart = -std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count() / 100);
    lock.unlock();
    if (SetWaitableTimer(m_timer, &relative, 0, nullptr, nullptr, FALSE)) {
        WaitForSingleObject(m_timer, INFINITE);
    }
    lock.lock();
}

const char* TimerKindName(TimerKind kind) {
    switch (kind) {
        case TimerKind::HighResolution:
            return "high-resolution waitable timer";
        case TimerKind::RaisedPeriod:
            return "waitable timer, 1 ms timer period";
        case TimerKind::ConditionOnly:
        default:
            return "condition variable";
    }
}

}  // namespace brevanta::winmm
