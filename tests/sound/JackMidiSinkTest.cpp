// A JACK port of the program's own, judged from what reached a JACK server started here on
// its dummy driver: the frames of the notes and of the MIDI clock.
#include "JackMidiSink.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "JackWatch.h"
#include "MidiClockSink.h"
#include "MidiOutput.h"
#include "ServerCapture.h"
#include "SoundServer.h"
#include "ThreadPriority.h"

namespace brevanta::sound {
namespace {

using testbed::CapturedMidi;
using testbed::JackCapture;
using testbed::ServerKind;
using testbed::SoundServer;
using Clock = std::chrono::steady_clock;

constexpr auto kStep = std::chrono::milliseconds(24);  // tempo 100
constexpr int kRate = 48000;
constexpr std::int64_t kStepFrames = kRate * 24 / 1000;
constexpr int kSteps = 30;

// A step sent later than this after its deadline may miss its frame: the port's latency is
// at least 10 ms, and the server's estimate of a time's frame may itself come a cycle late.
constexpr auto kLateSend = std::chrono::milliseconds(5);
// Each step is sent this late, as a busy machine's sequencer thread may send it. Its steps
// 1152 frames apart fall on every eighth of a 1024-frame period in turn, so some step is
// always due within this time (144 frames) before a period begins: the last moment its
// message can reach the period's callback.
constexpr auto kSentLate = std::chrono::milliseconds(3);

// Plays steps as the sequencer thread does: each a little after its deadline, its time
// given, one note sent; the clock told of Play and, between steps, of Stop. Whether each step
// was sent in time: a busy machine may hold this thread back far longer than any latency (a
// virtual CPU stalled for tens of milliseconds), and a step sent too late cannot keep its
// frame.
std::vector<bool> PlaySteps(MidiSink& sink, int steps) {
    RaiseStepThread();
    std::vector<bool> inTime;
    auto deadline = Clock::now() + std::chrono::milliseconds(50);
    sink.Transport(MidiTransport::Start, kStep);
    for (int i = 0; i < steps; ++i) {
        std::this_thread::sleep_until(deadline + kSentLate);
        sink.StepTime(deadline);
        sink.Send(CMidiOutput::PackNoteOn(36 + i % 8, 100));
        sink.StepTime({});
        inTime.push_back(Clock::now() - deadline < kLateSend);
        deadline += kStep;
    }
    std::this_thread::sleep_until(deadline);
    sink.Transport(MidiTransport::Stop, kStep);
    sink.Close();  // waits for what is queued
    return inTime;
}

// The frames of the steps sent in time; each step has this many.
std::vector<std::int64_t> InTime(const std::vector<std::int64_t>& frames,
                                 const std::vector<bool>& inTime, std::size_t perStep) {
    std::vector<std::int64_t> kept;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (inTime[i / perStep]) {
            kept.push_back(frames[i]);
        }
    }
    return kept;
}

// Each frame within one frame of the grid that fits them best, of about this step: the
// server's frames may run a little off its nominal rate. A dummy server on a busy machine may
// start its cycles over, its frame counter jumping back or far off the grid: each stretch
// between such jumps has a grid of its own.
void ExpectOnGrid(const std::vector<std::int64_t>& frames, double step, const char* what) {
    std::size_t first = 0;
    while (first < frames.size()) {
        std::size_t end = first + 1;
        for (; end < frames.size(); ++end) {
            const double apart = static_cast<double>(frames[end] - frames[end - 1]);
            if (apart <= 0 || std::abs(apart - std::round(apart / step) * step) > step / 4) {
                break;
            }
        }
        const std::vector<std::int64_t> stretch(frames.begin() + first, frames.begin() + end);
        const std::vector<double> errors = testbed::FittedGridErrors(stretch, step);
        for (std::size_t i = 0; i < errors.size(); ++i) {
            EXPECT_LE(std::abs(errors[i]), 1.0)
                << what << " " << first + i << " at frame " << stretch[i];
        }
        first = end;
    }
}

class JackMidiPeriod : public ::testing::TestWithParam<int> {};

// RtMidi writes every event at the start of its period: at 1024 frames, notes 1152 frames
// apart came out 1024 and 1280 apart. Ours, and the clock's 24 ticks a step, keep the grid.
TEST_P(JackMidiPeriod, NotesAndClocksLandOnTheirFrames) {
    SoundServer server(ServerKind::Jack, {kRate, GetParam()});
    ASSERT_TRUE(server.Start()) << server.Error();
    JackCapture capture;
    std::string error;
    ASSERT_TRUE(capture.Open(&error)) << error;
    // A server that has just started may stall its first cycles on a busy machine.
    ASSERT_TRUE(capture.WaitForSteadyCycles(20, 60000)) << "the server never ran steadily";
    auto port = std::make_unique<JackMidiSink>(capture.MidiPortName());
    JackMidiSink& jack = *port;
    MidiClockSink sink(std::move(port));
    ASSERT_EQ(sink.Open(), kMidiOpenOk) << jack.LastError();
    EXPECT_TRUE(sink.PlaysAhead());
    const std::vector<bool> inTime = PlaySteps(sink, kSteps);
    // The capture takes the last messages in its own cycle, after ours gave them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const std::vector<CapturedMidi> events = capture.Midi();
    const std::vector<std::int64_t> notes = testbed::MidiFrames(events, 0x99);
    const std::vector<std::int64_t> clocks = testbed::MidiFrames(events, 0xF8);
    // What the capture itself missed, inside the play, for a failure's message.
    std::string missed;
    for (std::int64_t frame : capture.MissedCycles()) {
        if (!events.empty() && frame >= events.front().frame && frame <= events.back().frame) {
            missed += " " + std::to_string(frame);
        }
    }
    ASSERT_EQ(notes.size(), static_cast<std::size_t>(kSteps)) << "capture missed:" << missed;
    ASSERT_EQ(clocks.size(), static_cast<std::size_t>(kSteps * MidiClockSink::kClocksPerStep))
        << "capture missed:" << missed;
    // Every message reached the server; those of the steps sent in time, on their frames.
    const auto late = std::count(inTime.begin(), inTime.end(), false);
    if (late > kSteps / 2) {
        GTEST_SKIP() << late << " of " << kSteps << " steps were sent too late to judge";
    }
    ExpectOnGrid(InTime(notes, inTime, 1), kStepFrames, "note");
    ExpectOnGrid(InTime(clocks, inTime, MidiClockSink::kClocksPerStep), kStepFrames / 24.0,
                 "clock");
    // Start, then each step's first clock on the frame of its note and before it.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().bytes, std::vector<std::uint8_t>{0xFA});
    EXPECT_EQ(events.front().frame, notes.front());
    EXPECT_EQ(events[1].bytes, std::vector<std::uint8_t>{0xF8});
    EXPECT_EQ(events[2].bytes.size(), 3u);
    EXPECT_EQ(clocks.front(), notes.front());
    EXPECT_EQ(events.back().bytes, std::vector<std::uint8_t>{0xFC});
}

INSTANTIATE_TEST_SUITE_P(Periods, JackMidiPeriod, ::testing::Values(64, 256, 1024));

TEST(JackMidiSink, APortThatIsNotThereIsSaidOnce) {
    SoundServer server(ServerKind::Jack);
    ASSERT_TRUE(server.Start()) << server.Error();
    std::vector<std::string> lines;
    JackMidiSink sink("nobody:midi_in", [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(sink.Open(), kMidiOpenBadDevice);
    EXPECT_EQ(lines, std::vector<std::string>{"MIDI port: no JACK MIDI port named nobody:midi_in"});
    EXPECT_FALSE(sink.Connected());
}

// A server that is there but does not run (stopped, as a hung one is) is given up after a few
// seconds with the reason, instead of keeping the opening waiting for ever; once it runs
// again, the port opens.
TEST(JackMidiSink, AServerThatDoesNotAnswerIsGivenUp) {
    SoundServer server(ServerKind::Jack);
    ASSERT_TRUE(server.Start()) << server.Error();
    JackCapture input;
    std::string error;
    ASSERT_TRUE(input.Open(&error)) << error;
    server.Signal(SIGSTOP);
    std::vector<std::string> lines;
    JackMidiSink sink(input.MidiPortName(),
                      [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(sink.Open(), kMidiOpenBadDevice);
    EXPECT_EQ(lines,
              std::vector<std::string>{"MIDI port: the JACK server did not answer within 5 s"});
    EXPECT_EQ(JackWatch::ServerRate(), -1);
    server.Signal(SIGCONT);
    EXPECT_EQ(sink.Open(), kMidiOpenOk) << sink.LastError();
    sink.Close();
}

}  // namespace
}  // namespace brevanta::sound
