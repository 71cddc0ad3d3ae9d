#include "StepTimer.h"

#include <thread>

namespace brevanta::gui {

namespace {

// The timer wakes the thread this long before a deadline; the rest is slept exactly. Qt's
// precise timers keep to the millisecond, so a wake-up never comes after the deadline.
constexpr auto kWakeEarly = std::chrono::microseconds(1500);

StepTimer::TimeSource SteadyTime() {
    return {[] { return StepTimer::Clock::now(); },
            [](StepTimer::Clock::time_point until) { std::this_thread::sleep_until(until); }};
}

}  // namespace

StepTimer::StepTimer(QObject* parent) : StepTimer(SteadyTime(), parent) {}

StepTimer::StepTimer(TimeSource time, QObject* parent) : QObject(parent), m_time(std::move(time)) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimeout(); });
}

StepTimer::~StepTimer() = default;

void StepTimer::start(int periodMs) {
    if (!m_priority) {
        m_priority = std::make_unique<sound::StepThreadPriority>();
    }
    m_schedule.Start(m_time.now(), std::chrono::milliseconds(std::max(1, periodMs)));
    m_active = true;
    Arm();
}

void StepTimer::stop() {
    m_active = false;
    m_timer.stop();
    m_priority.reset();
}

void StepTimer::Arm() {
    const auto wait = m_schedule.Next() - kWakeEarly - m_time.now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait);
    m_timer.start(std::max(ms, std::chrono::milliseconds(0)));
}

void StepTimer::OnTimeout() {
    if (!m_active) {
        return;
    }
    const Clock::time_point due = m_schedule.Next();
    if (m_time.now() < due) {
        m_time.sleepUntil(due);
    }
    m_deadline = m_schedule.Take(m_time.now());
    // A tick handler may stop or restart the timer; arm the next tick only if it did not.
    const Clock::time_point taken = m_deadline;
    emit tick();
    if (m_active && m_schedule.Next() > taken) {
        Arm();
    }
}

}  // namespace brevanta::gui
