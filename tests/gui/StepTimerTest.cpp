#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <vector>

#include "StepTimer.h"

using brevanta::gui::StepTimer;
using Clock = StepTimer::Clock;
using std::chrono::milliseconds;

// The timer on a scripted clock: the test says what time it is; the timer's short exact wait
// moves the scripted time on to the deadline, as a real sleep would.
class StepTimerTest : public QObject {
    Q_OBJECT

    Clock::time_point m_now = Clock::time_point(std::chrono::seconds(50));
    std::vector<Clock::time_point> m_sleeps;

    StepTimer::TimeSource Scripted() {
        return {[this] { return m_now; },
                [this](Clock::time_point until) {
                    m_sleeps.push_back(until);
                    m_now = std::max(m_now, until);
                }};
    }

  private slots:
    void init() { m_sleeps.clear(); }

    void aWakeUpBeforeTheDeadlineWaitsForIt() {
        StepTimer timer(Scripted(), nullptr);
        QSignalSpy ticks(&timer, &StepTimer::tick);
        const Clock::time_point start = m_now;
        timer.start(24);
        QVERIFY(timer.isActive());
        QVERIFY(ticks.wait(1000));
        QCOMPARE(ticks.count(), 1);
        // The scripted clock stood still: the tick slept to its deadline, not past it.
        QCOMPARE(m_sleeps.size(), size_t(1));
        QVERIFY(m_sleeps[0] == start + milliseconds(24));
        QVERIFY(timer.deadline() == start + milliseconds(24));
        QCOMPARE(timer.dropped(), 0);
    }

    void aTickMoreThanAPeriodLateIsDroppedNotDoubled() {
        StepTimer timer(Scripted(), nullptr);
        QSignalSpy ticks(&timer, &StepTimer::tick);
        const Clock::time_point start = m_now;
        timer.start(24);
        m_now = start + milliseconds(100);  // the thread was busy for four periods
        QVERIFY(ticks.wait(1000));
        // One tick, for the latest step due (96 ms); steps 1 to 3 were dropped.
        QCOMPARE(ticks.count(), 1);
        QVERIFY(timer.deadline() == start + milliseconds(96));
        QCOMPARE(timer.dropped(), 3);
        QVERIFY(m_sleeps.empty());

        // The next tick is step 5 on its own deadline: nothing missed is made up.
        QVERIFY(ticks.wait(1000));
        QCOMPARE(ticks.count(), 2);
        QVERIFY(timer.deadline() == start + milliseconds(120));
        QCOMPARE(timer.dropped(), 3);
    }

    void aLateTickWithinAPeriodRunsAndTheNextKeepsItsDeadline() {
        StepTimer timer(Scripted(), nullptr);
        QSignalSpy ticks(&timer, &StepTimer::tick);
        const Clock::time_point start = m_now;
        timer.start(24);
        m_now = start + milliseconds(40);
        QVERIFY(ticks.wait(1000));
        QVERIFY(timer.deadline() == start + milliseconds(24));
        QVERIFY(ticks.wait(1000));
        QVERIFY(timer.deadline() == start + milliseconds(48));
        QCOMPARE(timer.dropped(), 0);
    }

    void stopEndsTheTicksAndATickHandlerMayStopOrRestart() {
        StepTimer timer(Scripted(), nullptr);
        QSignalSpy ticks(&timer, &StepTimer::tick);
        int handled = 0;
        connect(&timer, &StepTimer::tick, this, [&] {
            if (++handled == 1) {
                timer.start(10);  // a new tempo from within a step
            } else {
                timer.stop();
            }
        });
        timer.start(24);
        QVERIFY(ticks.wait(1000));
        QVERIFY(timer.isActive());
        QVERIFY(ticks.wait(1000));
        QVERIFY(!timer.isActive());
        QTest::qWait(80);
        QCOMPARE(ticks.count(), 2);
    }
};

QTEST_MAIN(StepTimerTest)
#include "StepTimerTest.moc"
