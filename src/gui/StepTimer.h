#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

#include "StepSchedule.h"
#include "ThreadPriority.h"

namespace brevanta::gui {

// The playback step timer: one tick per period on the GUI thread, each aimed at its own
// deadline (start + k × period on the steady clock) so that ticks do not drift. A single-shot
// precise timer wakes the thread just before the deadline and the last moment is slept
// exactly. A tick that comes more than one period late is dropped, never doubled. While it
// runs, the thread keeps a low real-time priority where the system allows it.
class StepTimer : public QObject {
    Q_OBJECT

  public:
    using Clock = StepSchedule::Clock;
    // The clock and the short exact wait; tests put a scripted clock in their place.
    struct TimeSource {
        std::function<Clock::time_point()> now;
        std::function<void(Clock::time_point)> sleepUntil;
    };

    explicit StepTimer(QObject* parent = nullptr);
    ~StepTimer() override;
    StepTimer(TimeSource time, QObject* parent);

    // Starts ticking every periodMs milliseconds, the first tick one period from now;
    // restarts a running timer.
    void start(int periodMs);
    void stop();
    bool isActive() const { return m_active; }

    // While a tick is delivered: the instant its step was due.
    Clock::time_point deadline() const { return m_deadline; }
    // Ticks dropped since start because they came more than a period late.
    long long dropped() const { return m_schedule.Dropped(); }

  signals:
    void tick();

  private:
    void Arm();
    void OnTimeout();

    TimeSource m_time;
    QTimer m_timer;
    StepSchedule m_schedule;
    Clock::time_point m_deadline{};
    bool m_active = false;
    // While playing, the GUI thread runs at a low real-time priority where allowed.
    std::unique_ptr<sound::StepThreadPriority> m_priority;
};

}  // namespace brevanta::gui
