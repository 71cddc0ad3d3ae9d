// brevanta-cli play --sync midi-clock from a JACK sender of the test's own, to a JACK MIDI
// output captured on the same server (dummy driver): each step's note against the clock it
// belongs to, in the server's frames.
#include <jack/jack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../cli/CliRunner.h"
#include "JackClockSender.h"
#include "ServerCapture.h"
#include "SoundServer.h"
#include "TransportClient.h"

namespace brevanta::sync {
namespace {

using test::CliResult;
using test::EveryStepPattern;
using test::RunCli;
using test::TempDir;
using testbed::JackCapture;
using testbed::ServerKind;
using testbed::SoundServer;

constexpr int kPeriod = 256;
constexpr int kClocksPerStep = 24;

struct PlayRig {
    SoundServer server{ServerKind::Jack, {48000, kPeriod}};
    JackClockSender sender;
    JackCapture capture;
    TempDir dir;
    CliResult result;
    std::thread play;

    ::testing::AssertionResult Start(double seconds) {
        if (!server.Start()) {
            return ::testing::AssertionFailure() << server.Error();
        }
        std::string why;
        if (!sender.Open(&why) || !capture.Open(&why)) {
            return ::testing::AssertionFailure() << why;
        }
        const std::string pattern = EveryStepPattern(dir);
        const std::vector<std::string> args = {"play",       pattern,
                                               "--midi-out", "port:" + capture.MidiPortName(),
                                               "--sync",     "midi-clock:" + sender.PortName()};
        std::string line;
        for (const std::string& arg : args) {
            line += test::Quote(arg) + " ";
        }
        // Ctrl+C ends it, as a musician would.
        const std::string stop = "timeout -s INT " + std::to_string(seconds);
        play = std::thread([this, line, stop] { result = RunCli(line, stop); });
        if (!testbed::WaitForJackConnection(sender.PortName(), std::chrono::seconds(30))) {
            play.join();
            return ::testing::AssertionFailure()
                   << "play never connected its clock input: " << result.err;
        }
        return ::testing::AssertionSuccess();
    }
    // The clocks' frames as sent (no jitter), from a little ahead.
    std::vector<double> Send(const ClockPlan& plan) {
        std::vector<double> ideal;
        sender.Play(MakeClocks(plan, sender.Now() + sender.Rate() / 10, sender.Rate(), &ideal));
        return ideal;
    }
    ~PlayRig() {
        if (play.joinable()) {
            play.join();
        }
    }
    std::vector<std::int64_t> Notes() {
        if (play.joinable()) {
            play.join();
        }
        return testbed::MidiFrames(capture.Midi(), 0x99);
    }
};

// Each note against the clock of its step: the same distance for all (the output's latency,
// whole periods of the server), within `within` frames. With clocks on their frames the first
// note is on its clock's own frame, not a frame beside it.
void ExpectOnClocks(const std::vector<std::int64_t>& notes, const std::vector<double>& clockFrames,
                    double within = 1.0) {
    ASSERT_EQ(notes.size(), clockFrames.size());
    ASSERT_FALSE(notes.empty());
    std::vector<double> apart;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        apart.push_back(static_cast<double>(notes[i]) - clockFrames[i]);
    }
    std::vector<double> sorted = apart;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double latency = std::round(sorted[sorted.size() / 2] / kPeriod) * kPeriod;
    EXPECT_GE(latency, kPeriod);
    if (within <= 1.0) {
        EXPECT_EQ(apart[0], latency) << "the first note beside its clock's frame";
    }
    for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_NEAR(apart[i], latency, within) << "note " << i << " of " << notes.size();
    }
}

struct Tempo {
    double bpm;
    double jitterMs = 0;  // each clock up to this early or late, evenly spread
    double laterBpm = 0;  // from the fifth step on (0: none)
};
std::ostream& operator<<(std::ostream& out, const Tempo& t) {
    return out << t.bpm << " BPM, jitter " << t.jitterMs << " ms, later " << t.laterBpm;
}

class SyncPlayTempo : public ::testing::TestWithParam<Tempo> {};

// Start plays from the beginning, each step on its clock, at any tempo. Clocks on their frames
// put each note on its clock's frame; clocks with 1 ms of jitter, each on where it belonged
// well within the jitter (what clocks that far off can tell of where the next belongs: the
// line through them, a step or so ahead, is a few frames off it at best). A new tempo is taken
// at the next step: every step after it on its clock too.
TEST_P(SyncPlayTempo, EveryStepOnItsClockInTheCapture) {
    const Tempo tempo = GetParam();
    constexpr int kPreroll = 3;  // steps of clock before Start: the tempo is known by then
    constexpr int kSteps = 8;
    constexpr int kChangeStep = 4;  // the new tempo's clocks from the one after this step's
    const double lastBpm = tempo.laterBpm > 0 ? tempo.laterBpm : tempo.bpm;
    const double seconds = 60.0 / std::min(tempo.bpm, lastBpm) * (kPreroll + kSteps) + 2.5;
    PlayRig rig;
    ASSERT_TRUE(rig.Start(seconds + 1.5));
    ClockPlan plan;
    plan.bpm = tempo.bpm;
    plan.jitterFrames = tempo.jitterMs * 48.0;
    plan.clocks = (kPreroll + kSteps) * kClocksPerStep;
    plan.inserts = {{kPreroll * kClocksPerStep, {0xFA}}};
    if (tempo.laterBpm > 0) {
        plan.laterFrom = (kPreroll + kChangeStep) * kClocksPerStep;
        plan.laterBpm = tempo.laterBpm;
    }
    const std::vector<double> ideal = rig.Send(plan);
    const std::vector<std::int64_t> notes = rig.Notes();
    ASSERT_EQ(rig.sender.Late(), 0) << "the sender missed frames: nothing to judge";
    EXPECT_NE(rig.result.err.find("MIDI clock lost"), std::string::npos) << rig.result.err;
    // The steps of the clocks sent; then the clock is gone and play runs on at its tempo.
    std::vector<double> due;
    for (int k = 0; k < kSteps; ++k) {
        due.push_back(std::round(ideal[(kPreroll + k) * kClocksPerStep]));
    }
    ASSERT_GE(notes.size(), due.size());
    // Half a millisecond with jitter: the follower's least-squares line over four steps.
    const double within = tempo.jitterMs > 0 ? 24.0 : 1.0;
    ExpectOnClocks(std::vector<std::int64_t>(notes.begin(), notes.begin() + kSteps), due, within);
    // Running on: the next steps at the clock's period (to about 0.1 % with jitter).
    const double period = 48000.0 * 60.0 / lastBpm;
    for (std::size_t i = kSteps; i < notes.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(notes[i] - notes[i - 1]), period,
                    tempo.jitterMs > 0 ? period * 2e-3 : 1.0)
            << "note " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Bpm, SyncPlayTempo,
                         ::testing::Values(Tempo{90}, Tempo{120}, Tempo{240}, Tempo{90, 1},
                                           Tempo{120, 1}, Tempo{240, 1}, Tempo{120, 0, 240},
                                           Tempo{240, 0, 90}, Tempo{120, 1, 150}),
                         [](const auto& row) {
                             const Tempo& p = row.param;
                             std::string name = std::to_string(static_cast<int>(p.bpm)) + "bpm";
                             if (p.jitterMs > 0) {
                                 name += "Jitter";
                             }
                             if (p.laterBpm > 0) {
                                 name += "To" + std::to_string(static_cast<int>(p.laterBpm));
                             }
                             return name;
                         });

struct Transport {
    const char* name;
    std::vector<std::vector<std::uint8_t>> resume;  // the messages that resume
    int firstClock;  // the first step after them falls on this clock after them
};
std::ostream& operator<<(std::ostream& out, const Transport& t) {
    return out << t.name;
}

class SyncPlayTransport : public ::testing::TestWithParam<Transport> {};

// Stop stops at once (no step until the resume); Continue plays on from where the clock's
// count stopped (half a step after a step here), or from the Song Position Pointer, and Start
// from the beginning; each step on its clock.
TEST_P(SyncPlayTransport, StopThenResumeOnTheClocks) {
    const Transport& t = GetParam();
    constexpr double kBpm = 240.0;
    constexpr int kPreroll = 3;
    constexpr int kBefore = 4;  // steps from Start to Stop
    constexpr int kStopped = 3;
    constexpr int kAfter = 5;
    constexpr int kTotal = kPreroll + kBefore + kStopped + kAfter;
    PlayRig rig;
    ASSERT_TRUE(rig.Start(60.0 / kBpm * kTotal + 4.0));
    ClockPlan plan;
    plan.bpm = kBpm;
    plan.clocks = kTotal * kClocksPerStep;
    const int startClock = kPreroll * kClocksPerStep;
    const int resumeClock = (kPreroll + kBefore + kStopped) * kClocksPerStep;
    // Stop half a step after the last step before it, as a sender stops between beats.
    plan.inserts = {
        {startClock, {0xFA}},
        {startClock + (kBefore - 1) * kClocksPerStep + 12, {0xFC}},
    };
    for (const std::vector<std::uint8_t>& message : t.resume) {
        plan.inserts.push_back({resumeClock, message});
    }
    const std::vector<double> ideal = rig.Send(plan);
    const std::vector<std::int64_t> notes = rig.Notes();
    std::vector<double> due;
    for (int k = 0; k < kBefore; ++k) {
        due.push_back(std::round(ideal[startClock + k * kClocksPerStep]));
    }
    for (int k = 0; k < kAfter; ++k) {
        due.push_back(std::round(ideal[resumeClock + t.firstClock + k * kClocksPerStep]));
    }
    ASSERT_GE(notes.size(), due.size()) << rig.result.err;
    ExpectOnClocks(std::vector<std::int64_t>(notes.begin(), notes.begin() + due.size()), due);
}

INSTANTIATE_TEST_SUITE_P(Messages, SyncPlayTransport,
                         ::testing::Values(  // The count stopped half a step on: so it goes on.
                             Transport{"Continue", {{0xFB}}, 12},
                             // Song Position Pointer at 40 sixteenths (step 10), then Continue.
                             Transport{"PointerContinue", {{0xF2, 40, 0}, {0xFB}}, 0},
                             // Start again: from the beginning.
                             Transport{"Start", {{0xFA}}, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

// What the master says of the transport: the server's frame of a rolling cycle's start, the
// transport's frame there, and the frame time now.
struct Where {
    std::int64_t cycle = -1;
    std::int64_t position = -1;
    std::int64_t now = -1;
    // The server's frame at which the transport was (or would have been) at frame 0.
    std::int64_t Zero() const { return cycle - position; }
};
Where AskWhere(TransportClient& master) {
    Where w;
    std::istringstream(master.Ask("where")) >> w.cycle >> w.position >> w.now;
    return w;
}

// play --sync jack-transport under a timebase master of the test's own (Python's JACK
// client), judged from the JACK MIDI capture against the master's frames: its start plays,
// every step on a beat of the master to the frame; a new tempo, a relocate while rolling and
// its stop are each taken at the next step.
TEST(SyncPlayJackTransport, FollowsTheMastersStartTempoRelocateAndStop) {
    SoundServer server{ServerKind::Jack, {48000, kPeriod}};
    ASSERT_TRUE(server.Start()) << server.Error();
    JackCapture capture;
    std::string why;
    ASSERT_TRUE(capture.Open(&why)) << why;
    TempDir dir;
    std::string line;
    for (const std::string& arg :
         {std::string("play"), EveryStepPattern(dir), std::string("--midi-out"),
          "port:" + capture.MidiPortName(), std::string("--sync"), std::string("jack-transport")}) {
        line += test::Quote(arg) + " ";
    }
    CliResult result;
    std::thread play([&] { result = RunCli(line, "timeout -s INT 13"); });
    const bool connected =
        testbed::WaitForJackConnection(capture.MidiPortName(), std::chrono::seconds(30));
    TransportClient master({"master", "120"});
    const bool ready = master.Line() == "ready";
    const auto say = [&master](const std::string& command, int thenMs) {
        const Where before = AskWhere(master);
        EXPECT_EQ(master.Ask(command), "ok") << command;
        std::this_thread::sleep_for(std::chrono::milliseconds(thenMs));
        return before.now;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // play sees the master
    const std::int64_t started = say("start", 2600);
    const Where rolling = AskWhere(master);
    const std::int64_t faster = say("tempo 240", 1800);
    // Ten and a half beats at 240 BPM: the next step is the master's eleventh beat.
    const std::int64_t moved = say("locate 126000", 1800);
    const Where relocated = AskWhere(master);
    const std::int64_t stopped = say("stop", 1500);
    master.Send("quit");
    play.join();
    ASSERT_TRUE(connected) << result.err;
    ASSERT_TRUE(ready);
    ASSERT_GE(rolling.cycle, 0);
    EXPECT_GT(relocated.Zero(), rolling.Zero() + 24000) << "the relocate moved the transport back";
    const std::vector<std::int64_t> notes = testbed::MidiFrames(capture.Midi(), 0x99);
    ASSERT_GE(notes.size(), 10u) << result.err;

    // The output's latency, whole periods of the server: the first note is on the master's
    // first or second beat (judged on its frame with the others below).
    const double latency =
        std::round(static_cast<double>((notes[0] - rolling.Zero()) % 24000) / kPeriod) * kPeriod;
    EXPECT_GE(latency, kPeriod);
    EXPECT_LE(static_cast<double>(notes[0] - rolling.Zero()) - latency, 24001.0)
        << "the start was not taken at once";
    // The grids the master's beats make, each from its event on; a step already on its way
    // when an event came may still be on the grid before it, one step at most.
    struct Grid {
        std::int64_t from;
        std::int64_t zero;
        double framesPerBeat;
    };
    const std::vector<Grid> grids = {{started, rolling.Zero(), 24000.0},
                                     {faster, rolling.Zero(), 12000.0},
                                     {moved, relocated.Zero(), 12000.0},
                                     {stopped, 0, 0.0}};
    const auto onGrid = [&](std::int64_t heard, const Grid& grid) {
        if (grid.framesPerBeat == 0.0) {
            return false;  // stopped
        }
        const double at = static_cast<double>(heard - grid.zero);
        return std::fabs(at - std::round(at / grid.framesPerBeat) * grid.framesPerBeat) <= 1.0;
    };
    std::vector<int> perGrid(grids.size(), 0);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const auto heard = notes[i] - static_cast<std::int64_t>(latency);
        std::size_t g = 0;
        while (g + 1 < grids.size() && heard > grids[g + 1].from) {
            ++g;
        }
        ++perGrid[g];
        if (onGrid(heard, grids[g])) {
            continue;
        }
        const bool stillBefore =
            g > 0 && static_cast<double>(heard - grids[g].from) <= grids[g - 1].framesPerBeat &&
            onGrid(heard, grids[g - 1]);
        EXPECT_TRUE(stillBefore) << "note " << i << " at " << heard << " off the master's beats "
                                 << "after event " << g;
    }
    // 2.6 s at 120 BPM, then 1.8 s at 240 before and after the relocate: every beat played.
    EXPECT_GE(perGrid[0], 5);
    EXPECT_GE(perGrid[1], 7);
    EXPECT_GE(perGrid[2], 7);
    EXPECT_LE(perGrid[3], 1) << "notes after the stop";
}

}  // namespace
}  // namespace brevanta::sync
