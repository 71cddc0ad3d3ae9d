// brevanta-cli play to a JACK MIDI port, on a JACK server started here on its dummy driver;
// judged from what reached the server.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CliRunner.h"
#include "ServerCapture.h"
#include "SoundServer.h"

namespace brevanta::test {
namespace {

using testbed::CapturedMidi;
using testbed::JackCapture;
using testbed::ServerKind;
using testbed::SoundServer;

constexpr std::int64_t kStepFrames = 1152;  // tempo 100 at 48 kHz: 24 ms

// Every frame within one frame of the grid that fits them best, of about this step.
void ExpectOnStepGrid(const std::vector<std::int64_t>& frames, double step) {
    const std::vector<double> errors = testbed::FittedGridErrors(frames, step);
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_LE(std::abs(errors[i]), 1.0) << "at frame " << frames[i];
    }
}

// A JACK port named on the command line is played by the program's own client: notes on
// their frames, and with --midi-clock 24 clocks a step between Start and Stop.
TEST(JackMidiPlay, APortOnTheServerGetsNotesOnTheirFramesAndTheClock) {
    SoundServer server(ServerKind::Jack);
    ASSERT_TRUE(server.Start()) << server.Error();
    JackCapture capture;
    std::string error;
    ASSERT_TRUE(capture.Open(&error)) << error;
    TempDir dir;
    const CliResult r = RunCli({"play", EveryStepPattern(dir), "--loops", "1", "--midi-out",
                                "port:" + capture.MidiPortName(), "--midi-clock"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<CapturedMidi> events = capture.Midi();
    const std::vector<std::int64_t> notes = testbed::MidiFrames(events, 0x99);
    const std::vector<std::int64_t> clocks = testbed::MidiFrames(events, 0xF8);
    EXPECT_EQ(notes.size(), 21u);  // 20 in the upper strip, 1 in the lower
    ExpectOnStepGrid(notes, kStepFrames);
    ExpectOnStepGrid(clocks, kStepFrames / 24.0);
    EXPECT_EQ(clocks.size(), 40u * 24u);  // one pass: both strips of 20 steps
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().bytes, std::vector<std::uint8_t>{0xFA});
    EXPECT_EQ(events.back().bytes, std::vector<std::uint8_t>{0xFC});
}

// The server goes away under play and comes back: said once, play goes on stepping, and
// the notes reach the new server without a restart of play.
TEST(JackMidiPlay, AServerThatGoesAwayIsSaidOnceAndJoinedAgain) {
    SoundServer server(ServerKind::Jack);
    ASSERT_TRUE(server.Start()) << server.Error();
    auto capture = std::make_unique<JackCapture>();
    std::string error;
    ASSERT_TRUE(capture->Open(&error)) << error;
    // The capture's name is this process's: the same on the new server.
    const std::string port = capture->MidiPortName();
    TempDir dir;
    const std::string pattern = EveryStepPattern(dir);
    CliResult r;
    std::thread play([&] {
        // 16 passes of 40 steps at 24 ms: about 15 s, time for a busy machine to start the
        // server again.
        r = RunCli({"play", pattern, "--loops", "16", "--midi-out", "port:" + port});
    });
    // Playing for a moment (a busy machine may take seconds to start the program).
    const auto startBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (testbed::MidiFrames(capture->Midi(), 0x99).size() < 10 &&
           std::chrono::steady_clock::now() < startBy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::size_t before = testbed::MidiFrames(capture->Midi(), 0x99).size();
    const auto playing = std::chrono::steady_clock::now();
    capture.reset();
    server.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const bool back = server.Start();
    capture = std::make_unique<JackCapture>();
    const bool listening = back && capture->Open(&error);
    play.join();
    const auto took = std::chrono::steady_clock::now() - playing;
    ASSERT_TRUE(back) << server.Error();
    ASSERT_TRUE(listening) << error;

    EXPECT_GT(before, 0u);
    // A loss ends play with status 1 once it is over; said once, on a line of its own.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string line =
        "brevanta-cli: MIDI port: the sound server went away (the JACK server shut down); "
        "playback goes on without sound\n";
    ASSERT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(line), r.err.rfind(line)) << r.err;
    // Played on at its pace, and the new server heard it.
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_GT(testbed::MidiFrames(capture->Midi(), 0x99).size(), 10u);
}

}  // namespace
}  // namespace brevanta::test
