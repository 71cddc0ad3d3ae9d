#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "Sequencer.h"
#include "SequencerRig.h"
#include "SyncTime.h"

namespace brevanta::test {
namespace {

using Clock = StepClock::Clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Another program's time, as a test scripts it: its line and its commands, set at will.
class ScriptedSync : public SyncTime {
  public:
    std::optional<SyncLine> LineOn(const StepClock&) const override {
        const std::lock_guard lock(m_mutex);
        return m_line;
    }
    std::optional<SyncCommand> TakeCommand() override {
        const std::lock_guard lock(m_mutex);
        if (m_commands.empty()) {
            return std::nullopt;
        }
        SyncCommand command = m_commands.front();
        m_commands.pop_front();
        return command;
    }
    void SetLine(SyncLine line) {
        const std::lock_guard lock(m_mutex);
        m_line = line;
    }
    void Post(SyncCommand command) {
        const std::lock_guard lock(m_mutex);
        m_commands.push_back(command);
    }
    void Send(SyncCommand command) {
        Post(command);
        // The sequencer looks every few milliseconds of real time.
        for (int i = 0; i < 1000 && Pending(); ++i) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    bool Pending() const {
        const std::lock_guard lock(m_mutex);
        return !m_commands.empty();
    }

  private:
    mutable std::mutex m_mutex;
    std::optional<SyncLine> m_line;
    std::deque<SyncCommand> m_commands;
};

void EveryStep(CBrevantaDoc& doc) {
    for (int column = 1; column <= kColumns; ++column) {
        doc.Box(kUpperStrip, column) = 1;
        doc.Box(kLowerStrip, column) = 1;
    }
}

// A step's time on the line, on the nanosecond at or after it: never before its frame.
Clock::time_point TimeOfStep(const SyncLine& line, double step) {
    return line.time +
           nanoseconds(static_cast<long long>(std::ceil((step - line.step) * line.periodNs)));
}

struct SyncRig : ThreadRig {
    ScriptedSync sync;
    SyncRig() : ThreadRig(kLaunchLater) {
        EveryStep(doc);
        sequencer.Follow(&sync);
        sequencer.Launch();
    }
    // The view's column after each step, from the first.
    int ColumnAt(std::size_t step) {
        const std::lock_guard lock(mutex);
        return positions.at(step).second;
    }
};

struct LineCase {
    const char* name;
    double periodNs;
    double anchorStep;  // the line's step at its time
    long long anchorOffsetNs;
};

std::ostream& operator<<(std::ostream& out, const LineCase& c) {
    return out << c.name;
}

class SyncFollow : public ::testing::TestWithParam<LineCase> {};

// Start plays from the beginning with every step, whatever the document's tempo, on its
// step of the line, to the nanosecond.
TEST_P(SyncFollow, StartPutsEveryStepOnItsStepOfTheLine) {
    const LineCase& c = GetParam();
    SyncRig rig;
    const SyncLine line{rig.clock.Now() + nanoseconds(c.anchorOffsetNs), c.anchorStep, c.periodNs};
    rig.sync.SetLine(line);
    rig.sync.Send({SyncCommand::Start});
    ASSERT_TRUE(rig.sequencer.Running());
    for (int k = 0; k < 6; ++k) {
        ASSERT_TRUE(rig.Step());
        EXPECT_EQ(rig.sink.sent.at(k).due, TimeOfStep(line, k)) << "step " << k;
        EXPECT_EQ(rig.ColumnAt(k), k + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, SyncFollow,
                         ::testing::Values(LineCase{"bpm90", 60e9 / 90, 0.0, 250'000'000},
                                           LineCase{"bpm120", 5e8, -0.5, 100'000'000},
                                           LineCase{"bpm240", 2.5e8, 0.0, 3'000'000},
                                           LineCase{"oddPeriod", 333'333'333.3, 0.25, 7}),
                         [](const auto& row) { return std::string(row.param.name); });

// A new tempo is taken from the step after it, where the new line puts that step.
TEST(SyncFollowing, TempoChangeTakenAtTheNextStep) {
    SyncRig rig;
    const SyncLine slow{rig.clock.Now() + milliseconds(100), 0.0, 5e8};
    rig.sync.SetLine(slow);
    rig.sync.Send({SyncCommand::Start});
    ASSERT_TRUE(rig.Step());
    ASSERT_TRUE(rig.Step());
    const SyncLine fast{TimeOfStep(slow, 1), 1.0, 2.5e8};
    rig.sync.SetLine(fast);
    // The thread takes the line as it waits; the rig then moves the clock to where it put
    // the step.
    std::this_thread::sleep_for(milliseconds(10));
    for (int k = 2; k < 5; ++k) {
        ASSERT_TRUE(rig.Step());
        EXPECT_EQ(rig.sink.sent.at(k).due, TimeOfStep(fast, k)) << "step " << k;
    }
}

// The user's own Play while following starts on the line's next whole step.
TEST(SyncFollowing, PlayButtonStartsOnTheNextWholeStep) {
    SyncRig rig;
    const SyncLine line{rig.clock.Now() - milliseconds(130), 10.0, 5e8};
    rig.sync.SetLine(line);
    rig.Gui([&] { rig.view.OnPlay(); });
    ASSERT_TRUE(rig.Step());
    EXPECT_EQ(rig.sink.sent.at(0).due, TimeOfStep(line, 11.0));
    EXPECT_EQ(rig.ColumnAt(0), 1);
}

struct ContinueCase {
    const char* name;
    bool pauseFirst;  // Pause (ours) after three steps, before the command
    bool fromPointer;
    double position;
    int firstColumn;   // the column the first step after it plays
    double firstStep;  // its step of the line
};

std::ostream& operator<<(std::ostream& out, const ContinueCase& c) {
    return out << c.name;
}

class SyncContinue : public ::testing::TestWithParam<ContinueCase> {};

TEST_P(SyncContinue, ResumesAtTheStepNamed) {
    const ContinueCase& c = GetParam();
    SyncRig rig;
    const SyncLine line{rig.clock.Now() + milliseconds(50), 0.0, 5e8};
    rig.sync.SetLine(line);
    rig.sync.Send({SyncCommand::Start});
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(rig.Step());
    }
    if (c.pauseFirst) {
        rig.Gui([&] { rig.view.OnPause(); });
    } else {
        rig.sync.Send({SyncCommand::Stop});
        EXPECT_FALSE(rig.sequencer.Running());
        EXPECT_FALSE(rig.view.IsPlaying());
        EXPECT_FALSE(rig.view.IsPaused());
    }
    rig.sync.Send({SyncCommand::Continue, c.position, c.fromPointer});
    ASSERT_TRUE(rig.sequencer.Running());
    ASSERT_TRUE(rig.Step());
    EXPECT_EQ(rig.ColumnAt(3), c.firstColumn);
    EXPECT_EQ(rig.sink.sent.at(3).due, TimeOfStep(line, c.firstStep));
    // Steps walked over to get there sound nothing.
    EXPECT_EQ(rig.sink.sent.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, SyncContinue,
    ::testing::Values(ContinueCase{"wherePauseLeftIt", true, false, 3.0, 4, 3.0},
                      ContinueCase{"pointerAfterStop", false, true, 10.0, 11, 10.0},
                      ContinueCase{"pointerQuarterStep", false, true, 5.25, 7, 6.0},
                      ContinueCase{"pointerAfterPause", true, true, 8.0, 9, 8.0},
                      ContinueCase{"countAfterStop", false, false, 7.0, 8, 7.0},
                      // Past both strips (28 columns at four beats a bar): the lower strip.
                      ContinueCase{"pointerIntoLowerStrip", false, true, 30.0, 3, 30.0}),
    [](const auto& row) { return std::string(row.param.name); });

// A source that goes away leaves the steps running at its last period; once it is back they
// follow it again, on its next whole step.
TEST(SyncFollowing, LostRunsOnAtTheLastPeriodFoundFollowsAgain) {
    SyncRig rig;
    const SyncLine line{rig.clock.Now() + milliseconds(50), 0.0, 4e8};
    rig.sync.SetLine(line);
    rig.sync.Send({SyncCommand::Start});
    ASSERT_TRUE(rig.Step());
    ASSERT_TRUE(rig.Step());
    rig.sync.Send({SyncCommand::Lost});
    EXPECT_FALSE(rig.sequencer.Following());
    // Whatever the line says now is not followed.
    rig.sync.SetLine({line.time, 0.0, 1e8});
    std::this_thread::sleep_for(milliseconds(10));
    for (int k = 2; k < 5; ++k) {
        ASSERT_TRUE(rig.Step());
        EXPECT_EQ(rig.sink.sent.at(k).due, TimeOfStep(line, k)) << "step " << k;
    }
    const SyncLine back{rig.clock.Now() + milliseconds(30), 100.0, 3e8};
    rig.sync.SetLine(back);
    rig.sync.Send({SyncCommand::Found});
    EXPECT_TRUE(rig.sequencer.Following());
    ASSERT_TRUE(rig.Step());
    EXPECT_EQ(rig.sink.sent.at(5).due, TimeOfStep(back, 100.0));
    EXPECT_TRUE(rig.view.IsPlaying());
}

// Sync turned off while playing: the steps go on from the last one at the pattern's own
// period, and the time left is asked nothing more (its commands are not run), so it may go.
TEST(SyncFollowing, TurnedOffPlaysOnAtThePatternsTempo) {
    SyncRig rig;
    const SyncLine line{rig.clock.Now() + milliseconds(50), 0.0, 4e8};
    rig.sync.SetLine(line);
    rig.sync.Send({SyncCommand::Start});
    ASSERT_TRUE(rig.Step());
    ASSERT_TRUE(rig.Step());
    rig.sequencer.Follow(nullptr);
    const int periodMs = StepPeriodMs(rig.doc.m_tempo);
    rig.sequencer.SetPeriod(periodMs);
    EXPECT_FALSE(rig.sequencer.Following());
    rig.sync.Post({SyncCommand::Stop});
    rig.sync.SetLine({line.time, 0.0, 1e8});
    std::this_thread::sleep_for(milliseconds(10));
    EXPECT_TRUE(rig.sync.Pending());
    for (int k = 2; k < 5; ++k) {
        ASSERT_TRUE(rig.Step());
        EXPECT_EQ(rig.sink.sent.at(k).due, TimeOfStep(line, 1) + milliseconds(periodMs) * (k - 1))
            << "step " << k;
    }
    EXPECT_TRUE(rig.view.IsPlaying());
}

}  // namespace
}  // namespace brevanta::test
