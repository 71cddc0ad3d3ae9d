#include "ClockFollower.h"

#include <algorithm>

namespace brevanta::sound {

double ClockFollower::Follow(std::chrono::steady_clock::time_point ideal, double observed) {
    const bool newRun = m_last == std::chrono::steady_clock::time_point{} || ideal <= m_last ||
                        ideal - m_last > std::chrono::seconds(1);
    m_last = ideal;
    if (newRun) {
        m_start = observed;
        m_followed = 0.0;
        m_haveReference = false;
        m_steps = 0;
        return m_start;
    }
    if (m_settings.settleOnHighest && !m_haveReference) {
        m_start = std::max(m_start, observed);
    }
    m_low = m_steps == 0 ? observed : std::min(m_low, observed);
    m_high = m_steps == 0 ? observed : std::max(m_high, observed);
    if (++m_steps >= m_settings.windowSteps) {
        m_steps = 0;
        if (!m_haveReference) {
            // Where the device settled over the first window (a server's buffer fills at the
            // start): a distance that differs from the first step's is latency, not drift.
            m_reference = (m_low + m_high) / 2.0;
            m_haveReference = true;
        } else if (m_low - (m_reference + m_followed) > m_settings.beyond) {
            m_followed += m_settings.step;
        } else if (m_high - (m_reference + m_followed) < -m_settings.beyond) {
            m_followed -= m_settings.step;
        }
    }
    return m_start + m_followed;
}

}  // namespace brevanta::sound
