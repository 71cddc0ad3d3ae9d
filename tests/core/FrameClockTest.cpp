#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>

#include "FrameClock.h"

namespace brevanta::test {
namespace {

using Clock = StepClock::Clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

const Clock::time_point kStart = Clock::time_point(std::chrono::seconds(1000));

// Steps a whole number of milliseconds apart fall a whole number of frames apart, exactly, for
// hours; at a rate where a step is no whole number of frames, within a frame of the ideal.
TEST(FrameClock, StepsKeepTheirFramesExactly) {
    struct Case {
        std::int64_t rate;
        int periodMs;
    } const cases[] = {{1000, 24},    {48000, 24}, {64000, 128},
                       {48000, 5711}, {44100, 24}, {44100, 127}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " frames/s, " << c.periodMs << " ms");
        FrameClock clock(c.rate);
        clock.Advance(123456, kStart);
        // A play that starts anywhere between two frames.
        const Clock::time_point first = kStart + nanoseconds(777'777);
        const std::int64_t firstFrame = clock.FrameOf(first);
        const double perStep = static_cast<double>(c.rate) * c.periodMs / 1000.0;
        for (std::int64_t k : {1LL, 2LL, 1000LL, 150'000LL, 1'000'000LL}) {
            const std::int64_t frame = clock.FrameOf(first + k * milliseconds(c.periodMs));
            const double ideal = static_cast<double>(firstFrame) + perStep * static_cast<double>(k);
            if (perStep == std::floor(perStep)) {
                EXPECT_EQ(frame, firstFrame + k * static_cast<std::int64_t>(perStep)) << k;
            } else {
                EXPECT_LE(std::abs(static_cast<double>(frame) - ideal), 1.0) << k;
            }
        }
    }
}

// The time runs with the stream's frames, not with the steady clock: a stream 1 % slow puts a
// time 10 s on 1 % fewer frames on. Between reports the time goes on and never back.
TEST(FrameClock, TheStreamsFramesAreItsTime) {
    FrameClock clock(1000);
    clock.Advance(0, kStart);
    clock.Advance(9900, kStart + std::chrono::seconds(10));
    EXPECT_EQ(clock.FrameOf(kStart + milliseconds(9900)), 9900);

    FrameClock live(48000);
    live.Advance(0);
    const Clock::time_point first = live.Now();
    // The stream reports less than the steady time that passed: the time stays put, no earlier.
    live.Advance(0);
    EXPECT_GE(live.Now(), first);
    const Clock::time_point later = live.Now();
    EXPECT_GE(later, first);
}

// A stream that starts anew (its server came back) begins a new frame line where the time
// stands then, at its own rate; the time went on by the steady clock meanwhile.
TEST(FrameClock, ARestartBeginsANewLineWhereTheTimeStands) {
    FrameClock clock(1000);
    clock.Advance(0, kStart);
    // The old stream ran 2 % slow, then stood still for 2 s: its last frame's time, 5 s on,
    // and the 2 s by the steady clock.
    clock.Advance(5000, kStart + milliseconds(5100));
    EXPECT_TRUE(clock.Reported());
    clock.Restart(48000);
    // Before the new stream reports, the old line holds.
    EXPECT_FALSE(clock.Reported());
    EXPECT_EQ(clock.FrameOf(kStart + milliseconds(5010)), 5010);
    clock.Advance(0, kStart + milliseconds(7100));
    EXPECT_TRUE(clock.Reported());
    EXPECT_EQ(clock.Rate(), 48000);
    EXPECT_EQ(clock.FrameOf(kStart + milliseconds(7000)), 0);
    EXPECT_EQ(clock.FrameOf(kStart + milliseconds(7024)), 1152);
    // Not started yet: the steady clock's time.
    FrameClock fresh(48000);
    EXPECT_FALSE(fresh.Started());
    EXPECT_FALSE(fresh.Reported());
    const Clock::time_point before = Clock::now();
    EXPECT_GE(fresh.Now(), before);
    EXPECT_LE(fresh.Now() - before, std::chrono::seconds(1));
}

}  // namespace
}  // namespace brevanta::test
