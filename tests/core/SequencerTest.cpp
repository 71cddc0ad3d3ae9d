#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "BrevantaView.h"
#include "Sequencer.h"
#include "SequencerRig.h"
#include "ViewFixture.h"

namespace brevanta::test {
namespace {

using Clock = StepClock::Clock;
using std::chrono::milliseconds;

// Lane 0 holds a box in every column of both strips: every step sends one note.
void EveryStep(CBrevantaDoc& doc) {
    for (int column = 1; column <= kColumns; ++column) {
        doc.Box(kUpperStrip, column) = 1;
        doc.Box(kLowerStrip, column) = 1;
    }
}

// Long enough for the sequencer thread to run a step that was due.
void Settle() {
    std::this_thread::sleep_for(milliseconds(20));
}

TEST(Sequencer, StepsRunAtTheirDeadlinesAndSendThere) {
    ThreadRig rig;
    EveryStep(rig.doc);
    const Clock::time_point start = rig.clock.Now();
    rig.Gui([&] { rig.view.OnPlay(); });
    const auto period = milliseconds(StepPeriodMs(rig.doc.m_tempo));
    for (int k = 1; k <= 6; ++k) {
        rig.clock.Set(start + k * period - std::chrono::microseconds(1));
        Settle();
        ASSERT_EQ(rig.Steps(), k - 1) << "step " << k << " ran before its deadline";
        rig.clock.Set(start + k * period);
        ASSERT_TRUE(rig.WaitForSteps(k));
    }
    // A thread that wakes more than a period late runs the latest step due, once.
    rig.clock.Set(start + 9 * period + period / 2);
    ASSERT_TRUE(rig.WaitForSteps(7));
    Settle();
    EXPECT_EQ(rig.Steps(), 7);
    EXPECT_EQ(rig.sequencer.Dropped(), 2);

    rig.Gui([&] { rig.view.OnStop(); });
    ASSERT_EQ(rig.sink.sent.size(), 7u);
    for (int k = 1; k <= 6; ++k) {
        const TimedSink::Sent& sent = rig.sink.sent[k - 1];
        EXPECT_EQ(sent.at, start + k * period) << "step " << k;
        EXPECT_EQ(sent.due, start + k * period) << "step " << k;
    }
    EXPECT_EQ(rig.sink.sent.back().due, start + 9 * period);
}

// An output that plays each note its latency after the step's time: a step that runs later
// than a period, but within that, still sounds in time, so it runs and none is dropped.
TEST(Sequencer, StepLateWithinTheOutputsLatencyStillRuns) {
    ThreadRig rig;
    rig.sink.latency = std::chrono::microseconds(milliseconds(3 * StepPeriodMs(rig.doc.m_tempo)));
    EveryStep(rig.doc);
    const Clock::time_point start = rig.clock.Now();
    rig.Gui([&] { rig.view.OnPlay(); });
    const auto period = milliseconds(StepPeriodMs(rig.doc.m_tempo));
    rig.clock.Set(start + 3 * period + period / 2);
    ASSERT_TRUE(rig.WaitForSteps(3));
    Settle();
    EXPECT_EQ(rig.Steps(), 3);
    EXPECT_EQ(rig.sequencer.Dropped(), 0);
    // Later than the latency: the latest step due runs, the ones before it are dropped.
    rig.clock.Set(start + 8 * period);
    ASSERT_TRUE(rig.WaitForSteps(4));
    Settle();
    EXPECT_EQ(rig.sequencer.Dropped(), 4);
    rig.Gui([&] { rig.view.OnStop(); });
    ASSERT_EQ(rig.sink.sent.size(), 4u);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(rig.sink.sent[k - 1].due, start + k * period) << "step " << k;
    }
    EXPECT_EQ(rig.sink.sent.back().due, start + 8 * period);
}

// The user-interface thread in the core (its lock held) when a step falls due: the step waits
// for it, then runs as the step that was due, nothing dropped.
TEST(Sequencer, StepWaitsForTheLockWithoutDropping) {
    ThreadRig rig;
    EveryStep(rig.doc);
    const Clock::time_point start = rig.clock.Now();
    rig.Gui([&] { rig.view.OnPlay(); });
    const auto period = milliseconds(StepPeriodMs(rig.doc.m_tempo));
    {
        const ViewLock::Hold hold(rig.doc.Lock());
        rig.clock.Set(start + period + period / 2);
        Settle();
        EXPECT_EQ(rig.Steps(), 0);
    }
    ASSERT_TRUE(rig.WaitForSteps(1));
    ASSERT_TRUE(rig.Step());
    EXPECT_EQ(rig.sequencer.Dropped(), 0);
    rig.Gui([&] { rig.view.OnStop(); });
    ASSERT_EQ(rig.sink.sent.size(), 2u);
    EXPECT_EQ(rig.sink.sent[0].due, start + period);
    EXPECT_EQ(rig.sink.sent[1].due, start + 2 * period);
}

// What holds a step up is told apart: the thread waking late, or the lock being busy.
TEST(Sequencer, TellsTheWorstLateWakeAndWaitForTheLock) {
    ThreadRig rig;
    EveryStep(rig.doc);
    const Clock::time_point start = rig.clock.Now();
    rig.Gui([&] { rig.view.OnPlay(); });
    const auto period = milliseconds(StepPeriodMs(rig.doc.m_tempo));
    rig.clock.Set(start + period + milliseconds(3));
    ASSERT_TRUE(rig.WaitForSteps(1));
    {
        const ViewLock::Hold hold(rig.doc.Lock());
        rig.clock.Set(start + 2 * period);
        Settle();  // the thread has woken on time and waits for the lock
        rig.clock.Set(start + 2 * period + milliseconds(5));
    }
    ASSERT_TRUE(rig.WaitForSteps(2));
    Sequencer::Delays worst = rig.sequencer.Worst();
    EXPECT_EQ(worst.wake, milliseconds(3));
    EXPECT_EQ(worst.lock, milliseconds(5));
    EXPECT_EQ(rig.sequencer.Dropped(), 0);

    // A new Play starts afresh.
    rig.Gui([&] {
        rig.view.OnStop();
        rig.view.OnPlay();
    });
    ASSERT_TRUE(rig.Step());
    worst = rig.sequencer.Worst();
    EXPECT_EQ(worst.wake, Clock::duration::zero());
    EXPECT_EQ(worst.lock, Clock::duration::zero());
}

// The thread starts at Launch and runs its setup (asking for a priority) there, not at the
// first Play, where a slow answer would hold the first step up.
TEST(Sequencer, SetupRunsOnItsThreadAtLaunch) {
    ThreadRig rig(ThreadRig::kLaunchLater);
    std::atomic<std::thread::id> setupThread{};
    rig.sequencer.Launch([&] { setupThread = std::this_thread::get_id(); });
    auto launched = std::async(std::launch::async, [&] { rig.sequencer.WaitLaunched(); });
    const bool ready = launched.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_FALSE(rig.sequencer.Running());
    rig.sequencer.Shutdown();
    EXPECT_TRUE(ready);
    EXPECT_NE(setupThread.load(), std::thread::id{});
    EXPECT_NE(setupThread.load(), std::this_thread::get_id());
}

TEST(Sequencer, NoStepAfterStopOrPauseAndNoneLostAtPlay) {
    for (const int command : {kCmdStop, kCmdPause}) {
        ThreadRig rig;
        EveryStep(rig.doc);
        rig.Gui([&] { rig.view.OnPlay(); });
        ASSERT_TRUE(rig.Step());
        ASSERT_TRUE(rig.Step());
        const Clock::time_point due = rig.sequencer.NextDue();
        rig.Gui([&] { rig.view.OnCommand(command); });
        rig.clock.Set(due + milliseconds(10'000));
        Settle();
        EXPECT_EQ(rig.Steps(), 2) << command;

        // Play: the first step one period from now, at the column after the last one
        // played (Pause), or at column 1 (Stop).
        const Clock::time_point played = rig.clock.Now();
        rig.Gui([&] { rig.view.OnPlay(); });
        EXPECT_EQ(rig.sequencer.NextDue(), played + milliseconds(StepPeriodMs(rig.doc.m_tempo)));
        ASSERT_TRUE(rig.Step());
        const std::pair<int, int> expected{kUpperStrip, command == kCmdPause ? 3 : 1};
        EXPECT_EQ(rig.positions.back(), expected) << command;
        EXPECT_EQ(rig.sequencer.Dropped(), 0);
    }
}

// A session of user-interface events between the steps: what the core sees, and so which notes
// sound in which step, is what it sees when one thread does everything.
TEST(Sequencer, EventsBetweenStepsGiveTheSingleThreadedNotes) {
    using View = CBrevantaView;
    struct Event {
        int afterStep;  // counted from the first Play
        std::function<void(View&, CBrevantaDoc&)> action;
    };
    const auto setUp = [](CBrevantaDoc& doc) {
        for (int lane = 0; lane < kSlots; ++lane) {
            doc.m_instruments[lane] = lane;
            doc.m_volumes[lane] = 60.0 + lane;
        }
        for (int column = 1; column <= kColumns; ++column) {
            doc.Box(kUpperStrip + column % kSlots, column) = 1;
            doc.Box(kLowerStrip + (column + 3) % kSlots, column) = 1;
        }
        doc.AddRepeat(1, 2, 2);
    };
    const std::vector<Event> script = {
        {0, [](View& v, CBrevantaDoc&) { v.OnPlay(); }},
        {7, [](View& v, CBrevantaDoc&) { v.OnPause(); }},
        {7, [](View& v, CBrevantaDoc&) { v.OnPlay(); }},
        {12, [](View&, CBrevantaDoc& d) { d.Box(kUpperStrip + 2, 16) = 1; }},
        {20, [](View& v, CBrevantaDoc&) { v.OnStop(); }},
        {20, [](View& v, CBrevantaDoc&) { v.OnPlay(); }},
        {25, [](View&, CBrevantaDoc& d) { d.AddRepeat(5, 6, 1); }},
        // An end point on the lower strip's column 8: playback stops there by itself.
        {30,
         [](View&, CBrevantaDoc& d) {
             d.m_stopPointColumn = 8;
             d.m_stopPointRow = 10;
             d.m_endPointSet = true;
         }},
        {200, [](View& v, CBrevantaDoc&) { v.OnPlay(); }},
        {210, [](View& v, CBrevantaDoc&) { v.OnStop(); }},
    };

    // The reference: one thread, the steps called in turn.
    std::vector<std::vector<std::uint32_t>> expected;
    {
        ViewRig rig;
        setUp(rig.doc);
        int steps = 0;
        for (const Event& event : script) {
            while (steps < event.afterStep && rig.host.timerRunning) {
                const std::size_t before = rig.sink.sent.size();
                rig.view.OnTimer();
                expected.emplace_back(rig.sink.sent.begin() + static_cast<long>(before),
                                      rig.sink.sent.end());
                ++steps;
            }
            steps = std::max(steps, event.afterStep);
            event.action(rig.view, rig.doc);
        }
    }

    ThreadRig rig;
    setUp(rig.doc);
    std::vector<std::vector<std::uint32_t>> played;
    int steps = 0;
    for (const Event& event : script) {
        while (steps < event.afterStep && rig.sequencer.Running()) {
            const std::size_t before = rig.Gui([&] { return rig.sink.sent.size(); });
            ASSERT_TRUE(rig.Step());
            rig.Gui([&] {
                std::vector<std::uint32_t> notes;
                for (std::size_t i = before; i < rig.sink.sent.size(); ++i) {
                    notes.push_back(rig.sink.sent[i].message);
                }
                played.push_back(std::move(notes));
            });
            ++steps;
        }
        steps = std::max(steps, event.afterStep);
        rig.Gui([&] { event.action(rig.view, rig.doc); });
    }
    EXPECT_EQ(played, expected);
    EXPECT_GT(played.size(), 60u);  // the end point stopped the second run, not the script
}

// An output that keeps time itself: with FollowOutput the steps go by its clock, its times
// are the steps' times; when the output is changed for one without a clock, the next step
// comes a period later on the sequencer's own clock, and the steps count on.
TEST(Sequencer, StepsGoByTheClockOfAnOutputThatKeepsTime) {
    struct ClockSink : TimedSink {
        using TimedSink::TimedSink;
        StepClock* Clock() override { return own; }
        StepClock* own = nullptr;
    };
    ScriptedClock steady;
    ScriptedClock stream;
    stream.Set(Clock::time_point(std::chrono::seconds(50)));
    CBrevantaDoc doc;
    EveryStep(doc);
    Sequencer sequencer(steady);
    SequencerHost host(sequencer);
    ClockSink sink(stream);
    sink.own = &stream;
    CBrevantaView view(doc, host, &sink);
    sequencer.Attach(view);
    sequencer.FollowOutput();
    std::atomic<int> steps{0};
    sequencer.SetObserver([&](const Sequencer::Tick&) { ++steps; });
    sequencer.Launch();
    const auto gui = [&](auto f) {
        const ViewLock::Hold hold(doc.Lock());
        f();
    };
    const auto waitFor = [&](int count) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (steps < count && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        return steps >= count;
    };
    const auto period = milliseconds(StepPeriodMs(doc.m_tempo));
    const Clock::time_point start = stream.Now();
    gui([&] { view.OnPlay(); });
    for (int k = 1; k <= 3; ++k) {
        stream.Set(start + k * period);
        ASSERT_TRUE(waitFor(k));
    }
    // The steady clock never moved: the stream's clock ran the steps.
    EXPECT_EQ(steady.Now(), Clock::time_point(std::chrono::seconds(1)));

    sink.own = nullptr;
    gui([&] { sequencer.OutputChanged(); });
    EXPECT_EQ(sequencer.NextDue(), steady.Now() + period);
    steady.Set(steady.Now() + period);
    ASSERT_TRUE(waitFor(4));
    gui([&] { view.OnStop(); });
    sequencer.Shutdown();
    ASSERT_EQ(sink.sent.size(), 4u);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(sink.sent[k - 1].due, start + k * period) << "step " << k;
    }
    EXPECT_EQ(sink.sent[3].due, Clock::time_point(std::chrono::seconds(1)) + period);
}

}  // namespace
}  // namespace brevanta::test
