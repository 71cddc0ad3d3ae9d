#include "StepSchedule.h"

#include <algorithm>

namespace brevanta {

void StepSchedule::Start(Clock::time_point now, Clock::duration period) {
    m_start = now;
    m_period = std::max(period, Clock::duration(1));
    m_next = 1;
    m_dropped = 0;
}

StepSchedule::Clock::time_point StepSchedule::Take(Clock::time_point now) {
    long long step = m_next;
    if (now - Due(step) >= std::max(m_period, m_lead)) {
        // Too late to sound in time: run the latest step due, drop the ones before it.
        const long long latest = (now - m_start) / m_period;
        m_dropped += latest - step;
        step = latest;
    }
    m_next = step + 1;
    return Due(step);
}

}  // namespace brevanta
