// The MIDI clock follower fed clocks and transport messages with their times, as a port's
// callback feeds it.
#include "MidiClockFollower.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

namespace brevanta::sync {
namespace {

constexpr double kRate = 48000.0;  // a JACK server's frames

double ClockFrames(double bpm) {
    return kRate * 60.0 / bpm / 24.0;
}

std::vector<SyncRequest> Requests(MidiClockFollower& follower) {
    std::vector<SyncRequest> all;
    while (auto request = follower.TakeRequest()) {
        all.push_back(*request);
    }
    return all;
}

struct Tempo {
    double bpm;
    double jitterMs;  // each clock this far early or late at most, evenly spread
};
std::ostream& operator<<(std::ostream& out, const Tempo& t) {
    return out << t.bpm << " BPM, jitter " << t.jitterMs << " ms";
}

class SteadyAndJittered : public ::testing::TestWithParam<Tempo> {};

// Start, then clocks: the period is the clocks' own, step k lands on clock 24 k (where a
// jittered source would have sent it), and what the follower says between clocks holds
// still: the line it gives before each step's clock puts the step there.
TEST_P(SteadyAndJittered, EachStepLandsOnItsClock) {
    const Tempo tempo = GetParam();
    const double jitter = tempo.jitterMs * kRate / 1000.0;
    MidiClockFollower follower(Timeline::JackFrames, kRate, "drums");
    std::mt19937 random(7);
    std::uniform_real_distribution<double> off(-jitter, jitter);
    const double clock = ClockFrames(tempo.bpm);
    const double start = 1e9;  // frames of a server that has run for days
    auto at = [&](int i) { return start + i * clock; };
    // The sender runs its clock before it starts, as most do.
    for (int i = 0; i < 48; ++i) {
        follower.Feed(0xF8, at(i) + off(random));
    }
    follower.Feed(0xFA, at(47) + clock / 2);
    ASSERT_EQ(Requests(follower).size(), 1u);
    double worstStep = 0.0;
    double worstPeriod = 0.0;
    for (int i = 48; i < 48 + 24 * 16; ++i) {
        if ((i - 48) % 24 == 0) {
            // Before the step's clock comes: where the follower puts it.
            const SyncSnapshot now = follower.Snapshot();
            ASSERT_TRUE(now.present);
            ASSERT_TRUE(now.rolling);
            const double step = (i - 48) / 24.0;
            worstStep = std::max(worstStep, std::fabs(now.phase.TimeOfStep(step) - at(i)));
            worstPeriod = std::max(worstPeriod, std::fabs(now.PeriodNs() - 60e9 / tempo.bpm));
        }
        follower.Feed(0xF8, at(i) + off(random));
    }
    if (tempo.jitterMs == 0.0) {
        EXPECT_LT(worstStep, 1e-3) << "frames";
        EXPECT_LT(worstPeriod, 1.0) << "ns";
        EXPECT_NEAR(follower.Snapshot().Bpm(), tempo.bpm, 1e-6);
    } else {
        // Well within the jitter itself, and a period that holds still.
        EXPECT_LT(worstStep, 0.3 * jitter) << "frames";
        EXPECT_LT(worstPeriod, 0.2e6 * tempo.jitterMs) << "ns";
    }
}

INSTANTIATE_TEST_SUITE_P(Tempi, SteadyAndJittered,
                         ::testing::Values(Tempo{90, 0}, Tempo{120, 0}, Tempo{240, 0}, Tempo{90, 1},
                                           Tempo{120, 1}, Tempo{240, 1}, Tempo{60, 2},
                                           Tempo{120, 3}, Tempo{240, 3}));

struct Change {
    double from;
    double to;
};
std::ostream& operator<<(std::ostream& out, const Change& c) {
    return out << c.from << " to " << c.to << " BPM";
}

class TempoChange : public ::testing::TestWithParam<Change> {};

// A step's clocks at the new tempo: the next step lands where the new tempo puts it.
TEST_P(TempoChange, IsFollowedWithinAStep) {
    const Change change = GetParam();
    MidiClockFollower follower(Timeline::JackFrames, kRate, "drums");
    std::mt19937 random(3);
    std::uniform_real_distribution<double> off(-48.0, 48.0);  // 1 ms
    double t = 0.0;
    std::vector<double> ideal;
    follower.Feed(0xFA, -1.0);
    for (int i = 0; i < 24 * 4; ++i, t += ClockFrames(change.from)) {
        ideal.push_back(t);
        follower.Feed(0xF8, t + off(random));
    }
    for (int i = 0; i < 24; ++i, t += ClockFrames(change.to)) {
        ideal.push_back(t);
        follower.Feed(0xF8, t + off(random));
    }
    const SyncSnapshot now = follower.Snapshot();
    EXPECT_NEAR(now.Bpm(), change.to, change.to * 0.01);
    EXPECT_NEAR(now.phase.TimeOfStep(5.0), t, 2.0 * 48.0) << "the next step, frames";
    EXPECT_NEAR(now.phase.TimeOfStep(6.0), t + 24 * ClockFrames(change.to), 2.0 * 48.0)
        << "the step after, frames";
}

// With 1 ms of jitter a change must show above it within the step: 1 % at 90 BPM does (0.3 ms
// a clock); 1 % at 240 BPM (0.13 ms a clock) takes about a step and a half.
INSTANTIATE_TEST_SUITE_P(Changes, TempoChange,
                         ::testing::Values(Change{120, 140}, Change{120, 100}, Change{90, 240},
                                           Change{240, 90}, Change{120, 125}, Change{90, 91}));

// 1 % at 240 BPM from a steady source: the clocks drift off the window's line by 0.13 ms a
// clock, too slowly for the margin, and the last step's clocks on a line of their own say it.
TEST(MidiClockFollower, ASmallChangeIsFollowedWithinAStep) {
    MidiClockFollower follower(Timeline::JackFrames, kRate, "drums");
    follower.Feed(0xFA, -1.0);
    double t = 0.0;
    for (int i = 0; i < 24 * 4; ++i, t += ClockFrames(240)) {
        follower.Feed(0xF8, std::round(t));
    }
    for (int i = 0; i < 24; ++i, t += ClockFrames(237)) {
        follower.Feed(0xF8, std::round(t));
    }
    const SyncSnapshot now = follower.Snapshot();
    EXPECT_NEAR(now.Bpm(), 237, 0.05);
    EXPECT_NEAR(now.phase.TimeOfStep(6.0), t + 24 * ClockFrames(237), 2.0) << "frames";
}

struct Message {
    std::vector<std::uint8_t> bytes;
    int clocksAfter;  // clocks that follow it
};

struct TransportCase {
    const char* name;
    std::vector<Message> messages;
    std::vector<SyncRequest::Kind> kinds;
    double lastPosition;  // of the last Continue
    bool fromPointer;
    bool rolling;
    double stepAtNextClock;  // where the line puts the next clock, in steps
};

class Transport : public ::testing::TestWithParam<TransportCase> {};

TEST_P(Transport, MessagesBecomeRequests) {
    const TransportCase& c = GetParam();
    MidiClockFollower follower(Timeline::SteadyNanoseconds, 1e9, "drums");
    const double clock = 60e9 / 120 / 24;
    double t = 5e12;
    for (int i = 0; i < 30; ++i, t += clock) {
        follower.Feed(0xF8, t);
    }
    for (const Message& m : c.messages) {
        follower.Feed(m.bytes.data(), m.bytes.size(), t - clock / 2);
        for (int i = 0; i < m.clocksAfter; ++i, t += clock) {
            follower.Feed(0xF8, t);
        }
    }
    const std::vector<SyncRequest> requests = Requests(follower);
    std::vector<SyncRequest::Kind> kinds;
    for (const SyncRequest& r : requests) {
        kinds.push_back(r.kind);
    }
    EXPECT_EQ(kinds, c.kinds);
    if (!requests.empty() && requests.back().kind == SyncRequest::Continue) {
        EXPECT_DOUBLE_EQ(requests.back().position, c.lastPosition);
        EXPECT_EQ(requests.back().fromPointer, c.fromPointer);
    }
    const SyncSnapshot now = follower.Snapshot();
    EXPECT_EQ(now.rolling, c.rolling);
    EXPECT_NEAR(now.phase.StepAt(t), c.stepAtNextClock, 1e-9);
}

using K = SyncRequest::Kind;
const std::vector<std::uint8_t> kStart{0xFA}, kStop{0xFC}, kContinue{0xFB};
std::vector<std::uint8_t> Pointer(int sixteenths) {
    return {0xF2, static_cast<std::uint8_t>(sixteenths & 0x7F),
            static_cast<std::uint8_t>(sixteenths >> 7)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Transport,
    ::testing::Values(
        TransportCase{"StartPlaysFromTheBeginning", {{kStart, 0}}, {K::Start}, 0, false, true, 0},
        TransportCase{"StepsCountFromStart", {{kStart, 30}}, {K::Start}, 0, false, true, 1.25},
        TransportCase{"StopHoldsThePosition",
                      {{kStart, 30}, {kStop, 24}},
                      {K::Start, K::Stop},
                      0,
                      false,
                      false,
                      1.25},
        TransportCase{"ContinueWhereStopLeftIt",
                      {{kStart, 30}, {kStop, 24}, {kContinue, 6}},
                      {K::Start, K::Stop, K::Continue},
                      1.25,
                      false,
                      true,
                      1.5},
        // 0x181 = 385 sixteenths, past the first data byte: 96.25 steps.
        TransportCase{"PointerThenContinue",
                      {{kStart, 30}, {kStop, 2}, {Pointer(385), 3}, {kContinue, 0}},
                      {K::Start, K::Stop, K::Continue},
                      96.25,
                      true,
                      true,
                      96.25},
        TransportCase{
            "PointerWhileStoppedIsOnlyAPosition", {{Pointer(8), 5}}, {}, 0, false, false, 2.0},
        TransportCase{"PointerWhilePlayingMovesThere",
                      {{kStart, 10}, {Pointer(16), 12}},
                      {K::Start, K::Continue},
                      4.0,
                      true,
                      true,
                      4.5},
        TransportCase{"StartAgainWhilePlaying",
                      {{kStart, 50}, {kStart, 0}},
                      {K::Start, K::Start},
                      0,
                      false,
                      true,
                      0},
        TransportCase{"StopWhileStoppedAsksNothing", {{kStop, 3}}, {}, 0, false, false, 0},
        TransportCase{"ContinueWhilePlayingAsksNothing",
                      {{kStart, 3}, {kContinue, 3}},
                      {K::Start},
                      0,
                      false,
                      true,
                      0.25},
        TransportCase{"APointerIsUsedOnce",
                      {{Pointer(4), 0}, {kContinue, 24}, {kStop, 0}, {kContinue, 0}},
                      {K::Continue, K::Stop, K::Continue},
                      2.0,
                      false,
                      true,
                      2.0},
        TransportCase{"ShortPointerIsIgnored",
                      {{{0xF2, 0x10}, 0}, {kContinue, 0}},
                      {K::Continue},
                      0.0,
                      false,
                      true,
                      0.0}),
    [](const ::testing::TestParamInfo<TransportCase>& param) { return param.param.name; });

// A clock that stops coming is lost once, the tempo kept; when it comes back it is found.
TEST(MidiClockFollower, ALostClockIsSaidOnceAndTheTempoKept) {
    MidiClockFollower follower(Timeline::SteadyNanoseconds, 1e9, "Drum Pad:out");
    EXPECT_EQ(follower.StatusText(), "Waiting for MIDI clock from Drum Pad:out");
    const double clock = 60e9 / 120 / 24;
    double t = 0;
    follower.Feed(0xFA, t);
    for (int i = 0; i < 48; ++i, t += clock) {
        follower.Feed(0xF8, t);
    }
    EXPECT_EQ(follower.StatusText(), "Following MIDI clock from Drum Pad:out");
    const double last = t - clock;
    follower.Tick(last + 0.29e9);
    EXPECT_TRUE(follower.Snapshot().present);
    for (double now = last + 0.31e9; now < last + 2e9; now += 0.1e9) {
        follower.Tick(now);
    }
    const std::vector<SyncRequest> lost = Requests(follower);
    ASSERT_EQ(lost.size(), 2u);
    EXPECT_EQ(lost[1].kind, SyncRequest::Lost);
    SyncSnapshot now = follower.Snapshot();
    EXPECT_FALSE(now.present);
    EXPECT_TRUE(now.rolling) << "the music runs on";
    EXPECT_NEAR(now.Bpm(), 120.0, 1e-6);
    EXPECT_EQ(follower.StatusText(), "MIDI clock lost: running on at 120.0 BPM");

    // It comes back at another tempo: a fresh line, not one through the gap.
    t += 5e9;
    const double slower = 60e9 / 100 / 24;
    for (int i = 0; i < 24; ++i, t += slower) {
        follower.Feed(0xF8, t);
    }
    const std::vector<SyncRequest> found = Requests(follower);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, SyncRequest::Found);
    now = follower.Snapshot();
    EXPECT_TRUE(now.present);
    EXPECT_NEAR(now.Bpm(), 100.0, 1e-6);
    EXPECT_EQ(follower.StatusText(), "Following MIDI clock from Drum Pad:out");
}

// A slow clock is not lost between its clocks: at 5 BPM they come 500 ms apart.
TEST(MidiClockFollower, ASlowClockIsNotLostBetweenClocks) {
    MidiClockFollower follower(Timeline::SteadyNanoseconds, 1e9, "x");
    const double clock = 60e9 / 20 / 24 * 4;  // 5 BPM: 500 ms apart
    for (int i = 0; i < 10; ++i) {
        follower.Feed(0xF8, i * clock);
        if (i > 0) {  // the first clock alone has no period
            follower.Tick(i * clock + 0.9 * clock);
        }
    }
    EXPECT_TRUE(follower.Snapshot().present);
    follower.Tick(9 * clock + 4.5 * clock);
    EXPECT_FALSE(follower.Snapshot().present);
}

// What a reader sees is always one whole write, never half of two.
TEST(Published, AReaderNeverSeesAHalfWrittenValue) {
    Published<SyncSnapshot> published;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        SyncSnapshot s;
        for (int i = 1; i < 200000; ++i) {
            s.phase.time = i;
            s.phase.step = -i;
            s.peers = i;
            published.Write(s);
        }
        done = true;
    });
    int torn = 0;
    while (!done) {
        const SyncSnapshot s = published.Read();
        torn += s.phase.time != -s.phase.step || s.peers != static_cast<int>(s.phase.time);
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace brevanta::sync
