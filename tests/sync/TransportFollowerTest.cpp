// The transport follower fed cycles as a JACK client's process callback sees them.
#include "TransportFollower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace brevanta::sync {
namespace {

constexpr std::uint32_t kPeriod = 256;

// A cycle of a transport at this position; with a tempo, a master's bars and beats for it,
// the ticks cut to whole ones as JACK's position holds them.
TransportCycle Cycle(std::int64_t cycle, std::int64_t transportFrame, bool rolling, double bpm = 0,
                     int beatsPerBar = 4, double beatOffset = 0) {
    TransportCycle c;
    c.cycleFrame = 1'000'000 + cycle * kPeriod;
    c.frames = kPeriod;
    c.transportFrame = transportFrame;
    c.rolling = rolling;
    c.rate = 48000;
    if (bpm > 0) {
        const double beats = beatOffset + static_cast<double>(transportFrame) / (c.rate * 60 / bpm);
        const auto whole = static_cast<std::int64_t>(std::floor(beats));
        c.bbt = true;
        c.bar = static_cast<int>(whole / beatsPerBar + 1);
        c.beat = static_cast<int>(whole % beatsPerBar + 1);
        c.tick = std::floor((beats - static_cast<double>(whole)) * c.ticksPerBeat);
        c.beatsPerBar = beatsPerBar;
        c.beatsPerMinute = bpm;
    }
    return c;
}

std::vector<SyncRequest> Requests(SyncSource& source) {
    std::vector<SyncRequest> all;
    while (auto r = source.TakeRequest()) {
        all.push_back(*r);
    }
    return all;
}

struct Stretch {
    std::int64_t from;  // transport frame
    int cycles;
    bool rolling;
};

struct TransportCase {
    const char* name;
    std::vector<Stretch> runs;
    double bpm;  // of a master; 0: none, our tempo (500 ms a step)
    std::vector<SyncRequest::Kind> kinds;
    double lastPosition;  // of the last Continue
};

class TransportStates : public ::testing::TestWithParam<TransportCase> {};

TEST_P(TransportStates, StatesAndJumpsBecomeRequests) {
    const TransportCase& c = GetParam();
    TransportFollower follower;
    follower.SetOwnTempo(500e6, 4);
    std::int64_t cycle = 0;
    for (const Stretch& run : c.runs) {
        std::int64_t frame = run.from;
        for (int i = 0; i < run.cycles; ++i, ++cycle) {
            follower.Feed(Cycle(cycle, frame, run.rolling, c.bpm));
            frame += run.rolling ? kPeriod : 0;
        }
    }
    const std::vector<SyncRequest> requests = Requests(follower);
    std::vector<SyncRequest::Kind> kinds;
    for (const SyncRequest& r : requests) {
        kinds.push_back(r.kind);
    }
    EXPECT_EQ(kinds, c.kinds);
    if (!requests.empty() && requests.back().kind == SyncRequest::Continue) {
        EXPECT_NEAR(requests.back().position, c.lastPosition, 1.0 / 1920);
        EXPECT_TRUE(requests.back().fromPointer);
    }
}

using K = SyncRequest::Kind;
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportStates,
    ::testing::Values(
        TransportCase{"StoppedAsksNothing", {{0, 10, false}}, 0, {}, 0},
        TransportCase{"RollingFromZeroIsStart", {{0, 5, false}, {0, 10, true}}, 0, {K::Start}, 0},
        // Our tempo: 24000 frames a step.
        TransportCase{"RollingElsewherePlaysFromThere",
                      {{96000, 3, false}, {96000, 3, true}},
                      0,
                      {K::Continue},
                      4.0},
        TransportCase{
            "AMastersBeatIsAStep", {{0, 2, false}, {96000, 3, true}}, 90, {K::Continue}, 3.0},
        TransportCase{
            "StoppedIsStop", {{0, 10, true}, {2560, 4, false}}, 0, {K::Start, K::Stop}, 0},
        TransportCase{"ARelocateWhileRollingPlaysOnThere",
                      {{0, 10, true}, {12000, 4, true}},
                      0,
                      {K::Start, K::Continue},
                      0.5},
        TransportCase{"ARelocateWhileStoppedWaitsForRolling",
                      {{0, 10, true}, {2560, 2, false}, {48000, 2, false}, {48000, 3, true}},
                      120,
                      {K::Start, K::Stop, K::Continue},
                      2.0},
        TransportCase{"JoiningARollingTransport", {{72000, 5, true}}, 120, {K::Continue}, 3.0}),
    [](const ::testing::TestParamInfo<TransportCase>& param) { return param.param.name; });

// A master's whole ticks put a step up to a tick (12 frames) early; over a few cycles at one
// tempo the line is found to about a frame, and a new tempo starts it again.
TEST(TransportFollower, FindsTheMastersLineBelowATick) {
    TransportFollower follower;
    const double rate = 48000;
    for (double bpm : {120.0, 97.3}) {
        double worst = 0;
        for (std::int64_t cycle = 0; cycle < 200; ++cycle) {
            const std::int64_t frame = 7 + cycle * kPeriod;
            follower.Feed(Cycle(cycle, frame, true, bpm));
            const SyncSnapshot s = follower.Snapshot();
            ASSERT_NEAR(s.Bpm(), bpm, 1e-9);
            const double trueStep = static_cast<double>(frame) / (rate * 60 / bpm);
            if (cycle >= 20) {
                worst = std::max(worst, std::fabs(s.phase.step - trueStep) * rate * 60 / bpm);
            }
        }
        EXPECT_LT(worst, 1.0) << bpm << " BPM, frames";
    }
}

// Rolling from the song's beginning, the first beat is on its frame from the first cycle on:
// the step after a Start is never half a tick early.
TEST(TransportFollower, TheBeginningIsTheFirstBeatExactly) {
    TransportFollower follower;
    for (std::int64_t cycle = 0; cycle < 40; ++cycle) {
        const std::int64_t frame = cycle * kPeriod;
        follower.Feed(Cycle(cycle, frame, true, 120));
        const double off = follower.Snapshot().phase.step - static_cast<double>(frame) / 24000;
        EXPECT_LT(std::fabs(off) * 24000, 1.0) << "frames, cycle " << cycle;
    }
}

// A new tempo from the master at frame 25600 (100 cycles): a tempo map keeps its beats
// running on and asks nothing; a simple master, whose beats come from the frame at the tempo
// of the moment, puts us elsewhere in them, and we play on from there.
TEST(TransportFollower, AMastersNewTempoMovesUsOnlyWhereItsBeatsJump) {
    for (bool tempoMap : {true, false}) {
        TransportFollower follower;
        const double frame = 25600;
        const double offset = tempoMap ? frame / 24000 - frame / 32000 : 0.0;  // 120 to 90 BPM
        for (std::int64_t cycle = 0; cycle < 200; ++cycle) {
            const std::int64_t at = cycle * kPeriod;
            follower.Feed(cycle < 100 ? Cycle(cycle, at, true, 120)
                                      : Cycle(cycle, at, true, 90, 4, offset));
        }
        std::vector<SyncRequest> requests = Requests(follower);
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].kind, SyncRequest::Start);
        if (tempoMap) {
            EXPECT_EQ(requests.size(), 1u);
        } else {
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[1].kind, SyncRequest::Continue);
            EXPECT_NEAR(requests[1].position, frame / 32000, 1.0 / 1920);
        }
        EXPECT_NEAR(follower.Snapshot().Bpm(), 90.0, 1e-9);
    }
}

// Without a master, a change of our own tempo while the transport rolls keeps the step where
// it was; stopped and rolling again, the frames are steps at the new tempo from the start.
TEST(TransportFollower, OurNewTempoKeepsTheStep) {
    TransportFollower follower;
    follower.SetOwnTempo(500e6, 4);  // 24000 frames a step
    std::int64_t cycle = 0;
    for (; cycle < 375; ++cycle) {  // 96000 frames: 4 steps
        follower.Feed(Cycle(cycle, cycle * kPeriod, true));
    }
    follower.SetOwnTempo(250e6, 4);  // 12000 frames a step
    for (; cycle < 375 + 375; ++cycle) {
        follower.Feed(Cycle(cycle, cycle * kPeriod, true));
    }
    // 4 steps, then 96000 frames more at the new tempo: 8 more.
    const double now = static_cast<double>(1'000'000 + cycle * kPeriod);
    EXPECT_NEAR(follower.Snapshot().phase.StepAt(now), 12.0, 1e-9);
    follower.Feed(Cycle(cycle++, 0, false));
    follower.Feed(Cycle(cycle++, 48000, false));
    follower.Feed(Cycle(cycle++, 48000, true));
    std::vector<SyncRequest> requests = Requests(follower);
    ASSERT_EQ(requests.size(), 3u) << "Start, Stop, Continue";
    EXPECT_EQ(requests[2].kind, SyncRequest::Continue);
    EXPECT_DOUBLE_EQ(requests[2].position, 4.0);
}

TEST(TransportFollower, ALostTransportIsSaidOnce) {
    TransportFollower follower;
    EXPECT_EQ(follower.StatusText(), "Waiting for JACK transport");
    follower.Feed(Cycle(0, 0, true, 90));
    EXPECT_EQ(follower.StatusText(), "Following JACK transport");
    follower.Lose();
    follower.Lose();
    const SyncSnapshot s = follower.Snapshot();
    EXPECT_FALSE(s.present);
    EXPECT_TRUE(s.rolling) << "the music runs on";
    EXPECT_EQ(follower.StatusText(), "JACK transport lost: running on at 90.0 BPM");
    std::vector<K> kinds;
    for (const SyncRequest& r : Requests(follower)) {
        kinds.push_back(r.kind);
    }
    EXPECT_EQ(kinds, (std::vector<K>{K::Start, K::Lost}));
    follower.Feed(Cycle(1, 0, false));
    EXPECT_EQ(follower.StatusText(), "Following JACK transport at our tempo");
}

}  // namespace
}  // namespace brevanta::sync
