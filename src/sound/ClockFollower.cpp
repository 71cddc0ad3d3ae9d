#include "ClockFollower.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brevanta::sound {

void ClockFollower::Observe(double nowMs, double ahead) {
    const Settings& s = m_settings;
    if (m_restart.exchange(false, std::memory_order_acq_rel)) {
        m_settled.store(false, std::memory_order_release);
        m_started.store(false, std::memory_order_release);
        m_lasting = 0;
    }
    if (!m_started.load(std::memory_order_relaxed)) {
        StartWindow(nowMs, ahead);
        m_settleHigh = std::numeric_limits<double>::quiet_NaN();
        m_offset.store(ahead, std::memory_order_release);
        m_started.store(true, std::memory_order_release);
        return;
    }
    const bool settled = m_settled.load(std::memory_order_relaxed);
    const double windowMs = settled ? s.windowMs : s.settleWindowMs;
    if (nowMs - m_windowStartMs < windowMs) {
        m_windowHigh = std::max(m_windowHigh, ahead);
        const auto part = std::clamp(
            static_cast<int>((nowMs - m_windowStartMs) * kParts / windowMs), 0, kParts - 1);
        m_partLows[part] = std::min(m_partLows[part], ahead);
        return;
    }
    const double high = m_windowHigh;
    // The band's bottom: the middle one of the parts' lowest points (the window's first part
    // has at least its first observation), so that one render that ran late does not pull it
    // down. Its top needs no such care: lateness only lowers what is seen.
    std::array<double, kParts> lows{};
    int seen = 0;
    for (double partLow : m_partLows) {
        if (partLow != std::numeric_limits<double>::infinity()) {
            lows[seen++] = partLow;
        }
    }
    std::nth_element(lows.begin(), lows.begin() + seen / 2, lows.begin() + seen);
    const double low = lows[seen / 2];
    StartWindow(nowMs, ahead);
    double offset = m_offset.load(std::memory_order_relaxed);
    if (!settled) {
        // The server takes its first sound unevenly (a first period, then a pause while the
        // stream starts): the bound counts once two short windows in a row agree on it.
        const bool agree = std::fabs(high - m_settleHigh) <= s.beyondMs;
        m_offset.store(agree ? std::max(high, m_settleHigh) : high, std::memory_order_release);
        m_settleHigh = high;
        m_low = low;
        if (agree) {
            m_settled.store(true, std::memory_order_release);
        }
        return;
    }
    // A clock that moves moves the whole band of what is seen, its top and its bottom; a
    // server that only holds more or less sound for a while moves one of them.
    const double top = high - offset;
    const double bottom = low - m_low;
    const bool up = top > s.beyondMs && bottom > s.beyondMs;
    const bool down = top < -s.beyondMs && bottom < -s.beyondMs;
    if (!up && !down) {
        m_lasting = 0;
        return;
    }
    const int direction = up ? 1 : -1;
    m_lasting = m_lasting * direction > 0 ? m_lasting + direction : direction;
    const double moved = up ? std::min(top, bottom) : std::max(top, bottom);
    const bool jump = std::fabs(moved) >= s.jumpMs;
    if (std::abs(m_lasting) < (jump ? s.jumpWindows : s.lastingWindows)) {
        return;
    }
    const double step = jump ? moved : std::clamp(moved, -s.slewMs, s.slewMs);
    m_low += step;
    m_offset.store(offset + step, std::memory_order_release);
}

void ClockFollower::StartWindow(double nowMs, double ahead) {
    m_windowStartMs = nowMs;
    m_windowHigh = ahead;
    m_partLows.fill(std::numeric_limits<double>::infinity());
    m_partLows[0] = ahead;
}

}  // namespace brevanta::sound
