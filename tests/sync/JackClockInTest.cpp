// MIDI clock in through our JACK MIDI input, from a sender of the test's own on a JACK server
// started here on its dummy driver: where the follower puts each step, against the frames the
// clocks were sent at.
#include "JackClockIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ostream>
#include <thread>
#include <vector>

#include "JackClockSender.h"
#include "SoundServer.h"
#include "SyncChoice.h"

namespace brevanta::sync {
namespace {

using testbed::ServerKind;
using testbed::SoundServer;

struct Rig {
    SoundServer server{ServerKind::Jack, {48000, 256}};
    JackClockSender sender;
    std::unique_ptr<JackClockIn> in;

    // False with a message when the server or a client does not start.
    ::testing::AssertionResult Start() {
        if (!server.Start()) {
            return ::testing::AssertionFailure() << server.Error();
        }
        std::string why;
        if (!sender.Open(&why)) {
            return ::testing::AssertionFailure() << why;
        }
        in = std::make_unique<JackClockIn>(sender.PortName());
        if (!in->Open(&why)) {
            return ::testing::AssertionFailure() << why;
        }
        return ::testing::AssertionSuccess();
    }
    // Plays the plan from a little ahead; returns the ideal clock frames.
    std::vector<double> Play(const ClockPlan& plan, std::int64_t* firstFrame = nullptr) {
        std::vector<double> ideal;
        const std::int64_t first = sender.Now() + sender.Rate() / 10;
        sender.Play(MakeClocks(plan, first, sender.Rate(), &ideal));
        if (firstFrame) {
            *firstFrame = first;
        }
        return ideal;
    }
};

struct Tempo {
    double bpm;
    double jitterMs;
};
std::ostream& operator<<(std::ostream& out, const Tempo& t) {
    return out << t.bpm << " BPM, jitter " << t.jitterMs << " ms";
}

class JackClockTempo : public ::testing::TestWithParam<Tempo> {};

// Two steps of clocks, Start, eight steps: what the follower says while they come, polled as
// the sequencer would, puts every next step on its clock: within a frame of the frame it was
// sent at, or well within the jitter of where it belonged.
TEST_P(JackClockTempo, EveryStepLandsOnItsClock) {
    const Tempo tempo = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.Start());
    const double jitter = tempo.jitterMs * rig.sender.Rate() / 1000.0;
    ClockPlan plan{tempo.bpm, jitter, 24 * 10, {{48, {0xFA}}}};
    const std::vector<double> ideal = rig.Play(plan);
    std::vector<SyncSnapshot> seen;
    while (!rig.sender.Done()) {
        seen.push_back(rig.in->Snapshot());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(rig.sender.Late(), 0) << "the sender missed frames: nothing to judge";

    const auto start = rig.in->TakeRequest();
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->kind, SyncRequest::Start);
    double worst = 0.0;
    int judged = 0;
    for (const SyncSnapshot& s : seen) {
        // Judged once the window holds a few clocks after the first step's.
        if (!s.rolling || !s.HasTempo() || s.phase.time < ideal[48 + 4]) {
            continue;
        }
        EXPECT_EQ(s.timeline, Timeline::JackFrames);
        EXPECT_TRUE(s.present);
        const int next = static_cast<int>(std::floor(s.phase.StepAt(s.phase.time))) + 1;
        if (next > 7) {
            continue;
        }
        const double error = s.phase.TimeOfStep(next) - ideal[48 + 24 * next];
        worst = std::max(worst, std::fabs(error));
        ++judged;
    }
    EXPECT_GT(judged, 100);
    if (tempo.jitterMs == 0) {
        EXPECT_LE(worst, 1.0) << "frames";
    } else {
        EXPECT_LE(worst, 0.5 * jitter) << "frames";
    }
    EXPECT_NEAR(rig.in->Snapshot().Bpm(), tempo.bpm, tempo.bpm * (tempo.jitterMs ? 2e-3 : 1e-5));
    EXPECT_EQ(rig.in->StatusText(), "Following MIDI clock from " + rig.sender.PortName());
}

INSTANTIATE_TEST_SUITE_P(Tempi, JackClockTempo,
                         ::testing::Values(Tempo{90, 0}, Tempo{120, 0}, Tempo{240, 0}, Tempo{90, 1},
                                           Tempo{120, 1}, Tempo{240, 1}));

struct Change {
    double from;
    double to;
};
std::ostream& operator<<(std::ostream& out, const Change& c) {
    return out << c.from << " to " << c.to << " BPM";
}

class JackClockChange : public ::testing::TestWithParam<Change> {};

// A new tempo from the step at clock 96 on: one step of it later, every next step the
// follower puts is on its clock within two frames (a line through the few clocks since the
// change, each rounded to its frame, carried a step ahead), then closer as more come.
TEST_P(JackClockChange, IsFollowedWithinAStep) {
    const Change change = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.Start());
    ClockPlan plan{change.from, 0, 24 * 8, {{24, {0xFA}}}, 96, change.to};
    const std::vector<double> ideal = rig.Play(plan);
    std::vector<SyncSnapshot> seen;
    while (!rig.sender.Done()) {
        seen.push_back(rig.in->Snapshot());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(rig.sender.Late(), 0) << "the sender missed frames: nothing to judge";
    double worst = 0.0;
    int judged = 0;
    for (const SyncSnapshot& s : seen) {
        // From the step after the first step of the new tempo.
        if (!s.rolling || s.phase.time < ideal[96 + 24]) {
            continue;
        }
        const int next = static_cast<int>(std::floor(s.phase.StepAt(s.phase.time))) + 1;
        if (24 + 24 * next >= static_cast<int>(ideal.size())) {
            continue;
        }
        worst = std::max(worst, std::fabs(s.phase.TimeOfStep(next) - ideal[24 + 24 * next]));
        ++judged;
    }
    EXPECT_GT(judged, 10);
    EXPECT_LE(worst, 2.0) << "frames";
    EXPECT_NEAR(rig.in->Snapshot().Bpm(), change.to, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Changes, JackClockChange,
                         ::testing::Values(Change{120, 160}, Change{160, 90}, Change{240, 237}));

// Start, Stop, a pointer and Continue come as requests with the frames they were sent at, and
// the line after Continue puts the pointer's step on the next clock.
TEST(JackClockIn, TransportMessagesComeWithTheirFrames) {
    Rig rig;
    ASSERT_TRUE(rig.Start());
    // 240 BPM: 500 frames a clock.
    ClockPlan plan{
        240, 0, 24 * 4, {{24, {0xFA}}, {36, {0xFC}}, {40, {0xF2, 0x20, 0x00}}, {48, {0xFB}}}};
    std::int64_t first = 0;
    const std::vector<double> ideal = rig.Play(plan, &first);
    while (!rig.sender.Done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(rig.sender.Late(), 0);
    std::vector<SyncRequest> requests;
    while (auto r = rig.in->TakeRequest()) {
        requests.push_back(*r);
    }
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].kind, SyncRequest::Start);
    EXPECT_EQ(requests[0].time, ideal[24] - 250);
    EXPECT_EQ(requests[1].kind, SyncRequest::Stop);
    EXPECT_EQ(requests[1].time, ideal[36] - 250);
    EXPECT_EQ(requests[2].kind, SyncRequest::Continue);
    EXPECT_EQ(requests[2].time, ideal[48] - 250);
    EXPECT_DOUBLE_EQ(requests[2].position, 8.0) << "32 sixteenths";
    EXPECT_TRUE(requests[2].fromPointer);
    const SyncSnapshot now = rig.in->Snapshot();
    EXPECT_NEAR(now.phase.TimeOfStep(8.0), ideal[48], 1.0);
    EXPECT_NEAR(now.phase.TimeOfStep(9.0), ideal[72], 1.0);
}

// A sender that stops sending clocks, and a server that goes away: the clock is lost once and
// the tempo kept.
TEST(JackClockIn, AClockThatStopsComingIsLost) {
    Rig rig;
    ASSERT_TRUE(rig.Start());
    rig.Play(ClockPlan{120, 0, 24 * 3, {{0, {0xFA}}}});
    while (!rig.sender.Done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(rig.in->Snapshot().present);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_FALSE(rig.in->Snapshot().present);
    EXPECT_EQ(rig.in->StatusText(), "MIDI clock lost: running on at 120.0 BPM");
    std::vector<SyncRequest::Kind> kinds;
    while (auto r = rig.in->TakeRequest()) {
        kinds.push_back(r->kind);
    }
    EXPECT_EQ(kinds, (std::vector<SyncRequest::Kind>{SyncRequest::Start, SyncRequest::Lost}));
}

// midi-clock:PORT with a JACK MIDI output's name is our JACK input connected from it; a
// name no JACK port has goes to ALSA's ports, which a machine without a sound card lacks.
TEST(JackClockIn, IsWhatAJackPortsNameOpens) {
    Rig rig;
    ASSERT_TRUE(rig.Start());
    std::string why;
    auto source = OpenSyncSource(*ParseSyncChoice("midi-clock:" + rig.sender.PortName(), &why),
                                 500e6, 4, &why);
    ASSERT_TRUE(source) << why;
    EXPECT_NE(dynamic_cast<JackClockIn*>(source.get()), nullptr);
    EXPECT_EQ(source->StatusText(), "Waiting for MIDI clock from " + rig.sender.PortName());
    rig.Play(ClockPlan{120, 0, 48, {}});
    while (!rig.sender.Done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NEAR(source->Snapshot().Bpm(), 120.0, 1e-6);

    auto transport =
        OpenSyncSource(*ParseSyncChoice("jack-transport:master", &why), 60e9 / 90, 3, &why);
    ASSERT_TRUE(transport) << why;
    for (int i = 0; i < 200 && !transport->Snapshot().present; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(transport->StatusText(), "Following JACK transport as its tempo master");
    EXPECT_NEAR(transport->Snapshot().Bpm(), 90.0, 1e-9);
}

TEST(JackClockIn, AServerThatGoesAwayLosesTheClock) {
    Rig rig;
    ASSERT_TRUE(rig.Start());
    rig.Play(ClockPlan{90, 0, 24 * 100, {}});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(rig.in->Snapshot().present);
    rig.server.Stop();
    for (int i = 0; i < 100 && rig.in->Snapshot().present; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(rig.in->Snapshot().present);
    EXPECT_EQ(rig.in->StatusText(), "MIDI clock lost: running on at 90.0 BPM");
}

}  // namespace
}  // namespace brevanta::sync
