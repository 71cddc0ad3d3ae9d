// The Windows step clock driving the real sequencer thread: steps on the grid, never early.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../core/SequencerRig.h"
#include "Panels.h"
#include "ThreadPriority.h"
#include "TimerClock.h"

namespace brevanta::test {
namespace {

using Clock = StepClock::Clock;

struct TimerRig {
    winmm::TimerClock clock;
    CBrevantaDoc doc;
    Sequencer sequencer{clock};
    SequencerHost host{sequencer};
    TimedSink sink{clock};
    CBrevantaView view{doc, host, &sink};

    TimerRig() {
        sequencer.Attach(view);
        doc.OnNewDocument();
        EXPECT_TRUE(doc.OnOpenDocument(std::string(BREVANTA_BENCH_DATA) + "/every-step.beat").ok);
        ApplyPanelsToDocument(doc);
        sequencer.Launch(brevanta::RaiseStepThread);
        sequencer.WaitLaunched();
    }
    void Play() {
        const ViewLock::Hold hold(doc.Lock());
        view.OnPlay();
    }
    std::size_t Sent() {
        const ViewLock::Hold hold(doc.Lock());
        return sink.sent.size();
    }
    void Stop() {
        const ViewLock::Hold hold(doc.Lock());
        view.OnStop();
    }
};

TEST(TimerClock, StepsSoundOnTheirGridAndNeverBeforeTheirDeadline) {
    TimerRig rig;
    rig.Play();
    while (rig.Sent() < 40) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    rig.Stop();
    rig.sequencer.Shutdown();
    const auto period = std::chrono::milliseconds(StepPeriodMs(rig.doc.m_tempo));
    ASSERT_GE(rig.sink.sent.size(), 40u);
    for (std::size_t i = 0; i < rig.sink.sent.size(); ++i) {
        const TimedSink::Sent& sent = rig.sink.sent[i];
        EXPECT_GE(sent.at, sent.due) << "step " << i << " sounded before its deadline";
        if (i > 0) {
            EXPECT_EQ(sent.due - rig.sink.sent[i - 1].due, period) << "step " << i;
        }
    }
    // The thread asked the multimedia scheduler for its priority (Wine grants it too).
    EXPECT_EQ(brevanta::LastStepPriority(), brevanta::StepPriority::Direct);
}

// A wait for a far deadline is cut into short ones, so that a Stop is seen: no step sounds
// and the thread ends with the program instead of sleeping out the period (the test would
// hang until its time-out).
TEST(TimerClock, AStopDuringALongWaitEndsIt) {
    TimerRig rig;
    rig.doc.m_tempo = -400;  // a step period of 24 days
    rig.Play();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    rig.Stop();
    rig.sequencer.Shutdown();
    EXPECT_TRUE(rig.sink.sent.empty());
}

TEST(TimerClock, UsesTheHighResolutionTimerWhereTheSystemHasIt) {
    winmm::TimerClock clock;
    EXPECT_EQ(clock.Kind(), winmm::TimerKind::HighResolution) << winmm::TimerKindName(clock.Kind());
}

}  // namespace
}  // namespace brevanta::test
