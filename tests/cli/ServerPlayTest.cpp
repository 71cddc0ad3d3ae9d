// brevanta-cli play on real sound servers, started here in user space; judged from what
// reached the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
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
using testbed::PulseCapture;
using testbed::ServerKind;
using testbed::SoundServer;

constexpr int kStepFrames = 1152;  // tempo 100 at 48 kHz: 24 ms
constexpr int kLoops = 3;
constexpr int kNotesPerPass = 4;  // spaced-hats.beat: a closed hi-hat every ten steps

struct SynthCase {
    ServerKind kind;
    std::string driver;
};

std::string SynthCaseName(const ::testing::TestParamInfo<SynthCase>& info) {
    return testbed::ServerKindName(info.param.kind);
}

class SynthOnServer : public ::testing::TestWithParam<SynthCase> {};

// Every note is heard, the first of the play and the last included (play waits for its
// sound before it ends), and none twice.
TEST_P(SynthOnServer, EveryNoteOfAPlayIsHeard) {
    const SynthCase& c = GetParam();
    if (!SoundServer::Installed(c.kind)) {
        GTEST_SKIP() << testbed::ServerKindName(c.kind) << " is not installed";
    }
    SoundServer server(c.kind);
    ASSERT_TRUE(server.Start()) << server.Error();
    std::vector<std::string> args = {"play",           TestDataPath("spaced-hats.beat"),
                                     "--loops",        std::to_string(kLoops),
                                     "--audio-driver", c.driver};
    std::vector<float> audio;
    CliResult r;
    if (c.kind == ServerKind::Jack) {
        JackCapture capture;
        std::string error;
        ASSERT_TRUE(capture.Open(&error)) << error;
        bool connected = false;
        std::thread connect([&] { connected = capture.ConnectAudioFrom("fluidsynth", 5000); });
        r = RunCli(args);
        connect.join();
        EXPECT_TRUE(connected);
        audio = capture.Audio(nullptr);
    } else {
        PulseCapture capture;
        std::string error;
        ASSERT_TRUE(capture.Open(server.MonitorSource(), 48000, &error)) << error;
        r = RunCli(args);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        capture.Close();
        audio = capture.Audio();
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::int64_t> onsets = testbed::FindOnsets(audio, 0.01f, 48000 / 10);
    EXPECT_EQ(onsets.size(), static_cast<std::size_t>(kLoops * kNotesPerPass));
    // How far off the grid, for the log; the benchmark judges timing.
    double worst = 0.0;
    for (double error : testbed::GridErrors(onsets, 10.0 * kStepFrames)) {
        worst = std::max(worst, std::fabs(error));
    }
    std::cout << testbed::ServerKindName(c.kind) << ": " << onsets.size()
              << " onsets, worst grid error " << worst / 48.0 << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(Servers, SynthOnServer,
                         ::testing::Values(SynthCase{ServerKind::PulseAudio, "pulseaudio"},
                                           SynthCase{ServerKind::PipeWire, "pulseaudio"},
                                           SynthCase{ServerKind::Jack, "jack"}),
                         SynthCaseName);

// The server goes away during a play and comes back: play goes on stepping (it ends on
// time), says so in one line, and sounds again once the server is back.
TEST_P(SynthOnServer, PlayOutlivesItsServerAndSoundsAgainWhenItIsBack) {
    const SynthCase& c = GetParam();
    if (!SoundServer::Installed(c.kind)) {
        GTEST_SKIP() << testbed::ServerKindName(c.kind) << " is not installed";
    }
    SoundServer server(c.kind);
    ASSERT_TRUE(server.Start()) << server.Error();
    CliResult r;
    std::thread play([&] {
        r = RunCli(
            {"play", TestDataPath("spaced-hats.beat"), "--loops", "8", "--audio-driver", c.driver});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    server.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(server.Start()) << server.Error();
    std::vector<float> audio;
    std::int64_t heard = 0;
    if (c.kind == ServerKind::Jack) {
        JackCapture capture;
        std::string error;
        ASSERT_TRUE(capture.Open(&error)) << error;
        capture.ConnectAudioFrom("fluidsynth", 5000);
        play.join();
        audio = capture.Audio(nullptr);
    } else {
        PulseCapture capture;
        std::string error;
        ASSERT_TRUE(capture.Open(server.MonitorSource(), 48000, &error)) << error;
        play.join();
        capture.Close();
        audio = capture.Audio();
    }
    heard = static_cast<std::int64_t>(testbed::FindOnsets(audio, 0.01f, 48000 / 10).size());
    // It played to the end; the loss still makes the exit status 1.
    ASSERT_EQ(r.exitCode, 1) << r.err;
    std::vector<std::string> lines = SplitLines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find("the sound server went away"), std::string::npos) << lines[0];
    // Back within a few seconds: notes of the last passes are heard.
    EXPECT_GE(heard, 4);
}

std::vector<CapturedMidi> PlayToJack(const std::vector<std::string>& extra, int period,
                                     CliResult* result) {
    SoundServer server(ServerKind::Jack, {48000, period});
    EXPECT_TRUE(server.Start()) << server.Error();
    JackCapture capture;
    std::string error;
    EXPECT_TRUE(capture.Open(&error)) << error;
    std::vector<std::string> args = {"play",       TestDataPath("fast-ten.beat"),   "--loops", "1",
                                     "--midi-out", "port:" + capture.MidiPortName()};
    args.insert(args.end(), extra.begin(), extra.end());
    *result = RunCli(args);
    return capture.Midi();
}

// Through a JACK port of the server: the notes on the grid to the frame, the MIDI clock's 24
// ticks a step evenly between them, Start before the first and Stop after the last step.
TEST(PlayOnJack, NotesAndMidiClockLandOnTheirFrames) {
    CliResult r;
    const std::vector<CapturedMidi> events = PlayToJack({"--midi-clock"}, 256, &r);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().bytes, std::vector<std::uint8_t>{0xFA});
    EXPECT_EQ(events.back().bytes, std::vector<std::uint8_t>{0xFC});
    std::vector<std::int64_t> clocks, notes;
    for (const CapturedMidi& event : events) {
        if (event.bytes[0] == 0xF8) {
            clocks.push_back(event.frame);
        } else if (event.bytes[0] == 0x99) {
            notes.push_back(event.frame);
        }
    }
    // fast-ten.beat: notes on the first and the last of a pass's 40 steps, each on the
    // frame of its step's first clock.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NEAR(static_cast<double>(notes[1] - notes[0]), 39.0 * kStepFrames, 1.0);
    EXPECT_NEAR(static_cast<double>(notes[0] - clocks.front()), 0.0, 1.0);
    // fast-ten.beat: one pass is 40 steps.
    ASSERT_EQ(clocks.size(), 40u * 24u);
    for (std::size_t i = 1; i < clocks.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(clocks[i] - clocks[0]),
                    static_cast<double>(i) * kStepFrames / 24.0, 1.0)
            << "clock " << i;
    }
    // The Stop after the last step's clocks.
    EXPECT_GE(events.back().frame, clocks.back());
}

// The recorder writes the clock's one-byte messages as lines of their own.
TEST(PlayCommand, MidiClockGoesToTheRecorderAsOneByteLines) {
    TempDir dir;
    const std::string record = dir.File("rec");
    CliResult r = RunCli({"play", TestDataPath("fast-ten.beat"), "--loops", "1", "--midi-out",
                          "record:" + record, "--midi-clock"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines = SplitLines(ReadFile(record));
    ASSERT_FALSE(lines.empty());
    int clocks = 0;
    int notes = 0;
    for (const std::string& line : lines) {
        std::istringstream fields(line);
        long long micros = 0;
        std::vector<int> bytes;
        fields >> micros;
        for (int byte; fields >> byte;) {
            bytes.push_back(byte);
        }
        if (bytes == std::vector<int>{0xF8}) {
            ++clocks;
        } else if (bytes.size() == 3 && bytes[0] == 0x99) {
            ++notes;
        } else {
            EXPECT_TRUE(bytes == std::vector<int>{0xFA} || bytes == std::vector<int>{0xFC}) << line;
        }
    }
    EXPECT_EQ(clocks, 40 * 24);
    EXPECT_EQ(notes, 2);
    EXPECT_EQ(lines.front().substr(lines.front().find(' ')), " 250");
    EXPECT_EQ(lines.back().substr(lines.back().find(' ')), " 252");
}

}  // namespace
}  // namespace brevanta::test
