#include "StepSchedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace brevanta {
namespace {

using Clock = StepSchedule::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const Clock::time_point kStart = Clock::time_point(std::chrono::seconds(1000));

struct Tick {
    int takenAtMs;  // when the tick came, after Start
    int stepRun;    // the step it runs
    int dropped;    // ticks dropped so far
};

struct ScheduleCase {
    const char* name;
    std::vector<Tick> ticks;
    int leadMs = 0;  // the output's lead
};

class StepScheduleCases : public testing::TestWithParam<ScheduleCase> {};

// A period of 24 ms: step k is due at k × 24 ms, whenever the ticks come.
TEST_P(StepScheduleCases, RunsTheLatestStepDueAndDropsTheRest) {
    StepSchedule schedule;
    schedule.Start(kStart, milliseconds(24));
    schedule.SetLead(milliseconds(GetParam().leadMs));
    for (const Tick& tick : GetParam().ticks) {
        SCOPED_TRACE(tick.takenAtMs);
        const Clock::time_point ideal = schedule.Take(kStart + milliseconds(tick.takenAtMs));
        EXPECT_EQ(schedule.Step(), tick.stepRun);
        EXPECT_EQ(ideal, kStart + tick.stepRun * milliseconds(24));
        EXPECT_EQ(schedule.Dropped(), tick.dropped);
        EXPECT_EQ(schedule.Next(), kStart + (tick.stepRun + 1) * milliseconds(24));
    }
}

INSTANTIATE_TEST_SUITE_P(
    StepSchedule, StepScheduleCases,
    testing::Values(
        ScheduleCase{"OnTime", {{24, 1, 0}, {48, 2, 0}, {72, 3, 0}}},
        // Late by less than a period: the step runs, the next one keeps its own deadline.
        ScheduleCase{"LateButWithinAPeriod", {{24, 1, 0}, {71, 2, 0}, {72, 3, 0}}},
        // Exactly a period late: that tick is dropped; the step due now runs once.
        ScheduleCase{"OnePeriodLate", {{48, 2, 1}, {72, 3, 1}}},
        // A long stall: one step, the latest due, and never the missed ones after it.
        ScheduleCase{"LongStall", {{24, 1, 0}, {130, 5, 3}, {144, 6, 3}}},
        // However late ticks ran before, the deadlines stay where they were.
        ScheduleCase{"NoDrift", {{30, 1, 0}, {50, 2, 0}, {95, 3, 0}, {96, 4, 0}, {2400, 100, 95}}},
        // An output that plays its notes 60 ms after their step: a step later than a period,
        // but within that, still sounds in time and runs; later than that, it is dropped.
        ScheduleCase{"LateWithinTheLead", {{24, 1, 0}, {107, 2, 0}, {108, 3, 0}, {160, 6, 2}}, 60},
        ScheduleCase{"LateBeyondTheLead", {{24, 1, 0}, {109, 4, 2}, {120, 5, 2}}, 60},
        // A lead shorter than a period changes nothing.
        ScheduleCase{"ShortLead", {{48, 2, 1}, {72, 3, 1}}, 10}),
    [](const testing::TestParamInfo<ScheduleCase>& param) { return param.param.name; });

TEST(StepSchedule, StartsAgainFromNow) {
    StepSchedule schedule;
    schedule.Start(kStart, milliseconds(24));
    schedule.Take(kStart + milliseconds(500));
    schedule.Start(kStart + milliseconds(1000), milliseconds(10));
    EXPECT_EQ(schedule.Next(), kStart + milliseconds(1010));
    EXPECT_EQ(schedule.Dropped(), 0);
    EXPECT_EQ(schedule.Take(kStart + milliseconds(1010) + microseconds(300)),
              kStart + milliseconds(1010));
}

}  // namespace
}  // namespace brevanta
