// JACK transport followed and led, against another client written with the JACK client
// library for Python (jack_master.py) on a JACK server started here on its dummy driver.
#include "JackTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>
#include <vector>

#include "SoundServer.h"
#include "TransportClient.h"

namespace brevanta::sync {
namespace {

using testbed::ServerKind;
using testbed::SoundServer;

// Waits (10 s at most) for the source's next request.
std::optional<SyncRequest> NextRequest(SyncSource& source) {
    for (int i = 0; i < 1000; ++i) {
        if (auto r = source.TakeRequest()) {
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

template <typename Done>
bool WaitFor(Done done) {
    for (int i = 0; i < 1000 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

constexpr double kRate = 48000;

TEST(JackTransport, FollowsTheMastersStartStopRelocateAndTempo) {
    SoundServer server(ServerKind::Jack, {static_cast<int>(kRate), 256});
    ASSERT_TRUE(server.Start()) << server.Error();
    JackTransport ours;
    ours.SetOwnTempo(60e9 / 100, 4);
    std::string why;
    ASSERT_TRUE(ours.Open(&why)) << why;
    TransportClient master({"master", "120"});
    ASSERT_EQ(master.Line(), "ready");
    ASSERT_TRUE(WaitFor([&] { return ours.Snapshot().present; }));
    EXPECT_FALSE(ours.Snapshot().rolling);

    ASSERT_EQ(master.Ask("start"), "ok");
    auto start = NextRequest(ours);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->kind, SyncRequest::Start);
    ASSERT_TRUE(WaitFor([&] { return std::fabs(ours.Snapshot().Bpm() - 120.0) < 1e-9; }))
        << ours.Snapshot().Bpm();
    // A master's ticks are whole: a few dozen cycles find its line below a tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SyncSnapshot now = ours.Snapshot();
    EXPECT_TRUE(now.rolling);
    EXPECT_EQ(now.timeline, Timeline::JackFrames);
    // Step 0 fell on the cycle the transport began to roll in, to the frame.
    EXPECT_NEAR(now.phase.TimeOfStep(0.0), start->time, 1.0);
    EXPECT_EQ(ours.StatusText(), "Following JACK transport");

    // This master's beats come from the frame at the tempo of the moment: a new tempo puts
    // the transport elsewhere in them, and we play on from there.
    ASSERT_EQ(master.Ask("tempo 90"), "ok");
    auto moved = NextRequest(ours);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->kind, SyncRequest::Continue);
    ASSERT_TRUE(WaitFor([&] { return std::fabs(ours.Snapshot().Bpm() - 90.0) < 1e-9; }));
    EXPECT_NEAR(ours.Snapshot().phase.StepAt(moved->time), moved->position, 2.0 / 1920);

    // 96000 frames at 90 BPM: 3 beats.
    ASSERT_EQ(master.Ask("locate 96000"), "ok");
    auto relocated = NextRequest(ours);
    ASSERT_TRUE(relocated.has_value());
    EXPECT_EQ(relocated->kind, SyncRequest::Continue);
    EXPECT_NEAR(relocated->position, 3.0, 1.0 / 1920);
    EXPECT_TRUE(relocated->fromPointer);
    now = ours.Snapshot();
    EXPECT_NEAR(now.phase.TimeOfStep(3.0), relocated->time, 13.0) << "within a tick";

    ASSERT_EQ(master.Ask("stop"), "ok");
    auto stop = NextRequest(ours);
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->kind, SyncRequest::Stop);

    // Without a master the transport has no tempo of its own: ours.
    master.Send("quit");
    ASSERT_TRUE(WaitFor([&] {
        return !ours.Snapshot().rolling && std::fabs(ours.Snapshot().Bpm() - 100.0) < 1e-9;
    })) << ours.Snapshot().Bpm();
    EXPECT_EQ(ours.StatusText(), "Following JACK transport at our tempo");
    EXPECT_FALSE(ours.TakeRequest().has_value());
}

TEST(JackTransport, AsTheMasterGivesOurTempoAndBar) {
    SoundServer server(ServerKind::Jack, {static_cast<int>(kRate), 256});
    ASSERT_TRUE(server.Start()) << server.Error();
    JackTransport ours(true);
    ours.SetOwnTempo(60e9 / 140, 3);
    std::string why;
    ASSERT_TRUE(ours.Open(&why)) << why;
    TransportClient other({"watch"});
    ASSERT_EQ(other.Line(), "ready");
    ASSERT_EQ(other.Ask("start"), "ok");
    auto start = NextRequest(ours);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->kind, SyncRequest::Start);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::istringstream answer(other.Ask("query"));
    std::string state;
    double bpm = 0;
    double beatsPerBar = 0;
    answer >> state >> bpm >> beatsPerBar;
    EXPECT_EQ(state, "ROLLING");
    EXPECT_DOUBLE_EQ(bpm, 140.0);
    EXPECT_DOUBLE_EQ(beatsPerBar, 3.0);
    EXPECT_NEAR(ours.Snapshot().Bpm(), 140.0, 1e-9);
    EXPECT_EQ(ours.StatusText(), "Following JACK transport as its tempo master");

    // Our tempo changed: the others have it from the next cycle.
    ours.SetOwnTempo(60e9 / 75, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::istringstream later(other.Ask("query"));
    later >> state >> bpm;
    EXPECT_DOUBLE_EQ(bpm, 75.0);
}

TEST(JackTransport, WeAreNoMasterWhereThereIsOne) {
    SoundServer server(ServerKind::Jack, {static_cast<int>(kRate), 256});
    ASSERT_TRUE(server.Start()) << server.Error();
    TransportClient master({"master", "120"});
    ASSERT_EQ(master.Line(), "ready");
    JackTransport ours(true);
    std::string why;
    EXPECT_FALSE(ours.Open(&why));
    EXPECT_EQ(why, "another JACK client is the timebase master");
}

TEST(JackTransport, AServerThatGoesAwayIsLost) {
    SoundServer server(ServerKind::Jack, {static_cast<int>(kRate), 256});
    ASSERT_TRUE(server.Start()) << server.Error();
    JackTransport ours(true);
    ours.SetOwnTempo(60e9 / 120, 4);
    std::string why;
    ASSERT_TRUE(ours.Open(&why)) << why;
    ASSERT_TRUE(WaitFor([&] { return ours.Snapshot().present; }));
    server.Stop();
    ASSERT_TRUE(WaitFor([&] { return !ours.Snapshot().present; }));
    EXPECT_EQ(ours.StatusText(), "JACK transport lost: running on at 120.0 BPM");
}

}  // namespace
}  // namespace brevanta::sync
