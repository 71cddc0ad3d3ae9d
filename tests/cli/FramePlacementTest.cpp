// Where brevanta-cli play's notes land in the frames a real sound server plays, judged as a
// listener hears them: a closed hi-hat on every other step, each onset found to the sample by
// matching the note's own offline render, on the fixed grid of the step period in the
// server's frames. Every note heard, every onset within a frame of the grid (JACK MIDI: on its
// frame), no holes in the sound.
//
// The placement tests are built disabled unless BREVANTA_FRAME_TESTS is on (run them with
// --gtest_also_run_disabled_tests); the hole test runs always.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliRunner.h"
#include "FrameJudge.h"
#include "ServerCapture.h"
#include "SoundServer.h"

#ifdef BREVANTA_FRAME_TESTS
#define MAYBE_NotesLandOnTheirFrames NotesLandOnTheirFrames
#define MAYBE_JackMidiLeavesOnItsFrame JackMidiLeavesOnItsFrame
#else
#define MAYBE_NotesLandOnTheirFrames DISABLED_NotesLandOnTheirFrames
#define MAYBE_JackMidiLeavesOnItsFrame DISABLED_JackMidiLeavesOnItsFrame
#endif

namespace brevanta::test {
namespace {

using testbed::JackCapture;
using testbed::Judgement;
using testbed::JudgeSettings;
using testbed::NoteShape;
using testbed::PulseCapture;
using testbed::ServerKind;
using testbed::SoundServer;

constexpr int kStepsPerPass = 40;  // hats-every-other-step.beat: two strips of 20
constexpr int kNotesPerPass = 20;

struct Tempo {
    int tempo;
    double periodMs;
    int loops;  // about five seconds
};
constexpr Tempo kTempos[] = {{100, 24.0, 5}, {92, 38.0, 3}, {85, 56.0, 2}};

// The pattern at this tempo, written into the folder.
std::string PatternAt(const TempDir& dir, int tempo) {
    std::ifstream in(TestDataPath("hats-every-other-step.beat"));
    std::stringstream text;
    text << in.rdbuf();
    std::string body = text.str();
    const std::string tag = "<Tempo>\n     100";
    const std::size_t at = body.find(tag);
    if (at != std::string::npos) {
        body.replace(at, tag.size(), "<Tempo>\n     " + std::to_string(tempo));
    }
    const std::string path = dir.File("hats-" + std::to_string(tempo) + ".beat");
    std::ofstream(path) << body;
    return path;
}

// The hi-hat as render plays it alone at this rate: the mean of its channels, or one.
NoteShape HatShape(const TempDir& dir, int rate, int channel) {
    const std::string wav = dir.File("hat-" + std::to_string(rate) + ".wav");
    const CliResult r = RunCli({"render", TestDataPath("one-hat.beat"), "-o", wav, "--float",
                                "--sample-rate", std::to_string(rate)});
    if (r.exitCode != 0) {
        return {};
    }
    int read = 0;
    std::vector<float> render = testbed::ReadWavMono(wav, &read, channel);
    // The render starts a step before its note.
    const std::size_t from = NoteShape::SoundStart(render);
    return NoteShape::FromRender(std::move(render), rate, 8.0, from);
}

JudgeSettings Settings(int rate, const Tempo& t) {
    JudgeSettings settings;
    settings.rate = rate;
    settings.periodMs = t.periodMs;
    settings.noteSteps = testbed::EverySteps(kNotesPerPass * t.loops, 2);
    return settings;
}

struct ServerCase {
    ServerKind kind;
    int rate;
    int period;
    const char* driver;
    const char* name;
};

// Named in test lists by its name alone.
void PrintTo(const ServerCase& c, std::ostream* out) {
    *out << c.name;
}

class FramesOnServer : public ::testing::TestWithParam<ServerCase> {};

TEST_P(FramesOnServer, MAYBE_NotesLandOnTheirFrames) {
    const ServerCase& c = GetParam();
    if (!SoundServer::Installed(c.kind)) {
        GTEST_SKIP() << testbed::ServerKindName(c.kind) << " is not installed";
    }
    SoundServer server(c.kind, {c.rate, c.period});
    if (!server.Start() &&
        server.Log().find("too many servers already active") != std::string::npos) {
        GTEST_SKIP() << "JACK's server registry is full on this machine";
    }
    ASSERT_TRUE(server.Running()) << server.Error();
    TempDir dir;
    const bool jack = c.kind == ServerKind::Jack;
    // The JACK capture records the synth's left output; a null sink's monitor both, mixed.
    const NoteShape shape = HatShape(dir, c.rate, jack ? 0 : -1);
    if (shape.attackFrames == 0) {
        GTEST_SKIP() << "render did not play (no General MIDI soundfont?)";
    }
    for (const Tempo& t : kTempos) {
        SCOPED_TRACE("tempo " + std::to_string(t.tempo));
        const std::vector<std::string> play = {"play",           PatternAt(dir, t.tempo),
                                               "--loops",        std::to_string(t.loops),
                                               "--audio-driver", c.driver,
                                               "--verbose"};
        std::vector<float> audio;
        JudgeSettings settings = Settings(c.rate, t);
        CliResult r;
        if (jack) {
            JackCapture capture(60.0);
            std::string error;
            ASSERT_TRUE(capture.Open(&error)) << error;
            bool connected = false;
            std::thread connect(
                [&] { connected = capture.ConnectAudioFrom("Brevanta synth", 30000); });
            r = RunCli(play);
            connect.join();
            ASSERT_TRUE(connected);
            std::int64_t first = 0;
            audio = capture.FrameAudio(&first, &settings.unrecorded);
        } else {
            PulseCapture capture;
            std::string error;
            ASSERT_TRUE(capture.Open(server.MonitorSource(), c.rate, &error)) << error;
            r = RunCli(play);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            capture.Close();
            audio = capture.Audio();
        }
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Judgement judged = testbed::JudgeOnsets(audio, shape, settings);
        // play's own account (underruns, steps dropped) beside what was heard.
        const std::string seen = judged.Summary() + "\n" + r.err + judged.Details(1.0);
        EXPECT_EQ(judged.missing, 0) << seen;
        EXPECT_LE(judged.maxErrorFrames, 1.0) << seen;
        EXPECT_TRUE(judged.holes.empty()) << seen;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FramesOnServer,
    ::testing::Values(ServerCase{ServerKind::PulseAudio, 48000, 256, "pulseaudio", "PulseAudio48k"},
                      ServerCase{ServerKind::PulseAudio, 44100, 256, "pulseaudio", "PulseAudio44k"},
                      ServerCase{ServerKind::PipeWire, 48000, 256, "pulseaudio", "PipeWirePulse"}),
    [](const ::testing::TestParamInfo<ServerCase>& param) {
        return std::string(param.param.name);
    });

// The synth on JACK, at three periods.
INSTANTIATE_TEST_SUITE_P(
    JackServers, FramesOnServer,
    ::testing::Values(ServerCase{ServerKind::Jack, 48000, 64, "jack", "Jack64"},
                      ServerCase{ServerKind::Jack, 48000, 256, "jack", "Jack256"},
                      ServerCase{ServerKind::Jack, 48000, 1024, "jack", "Jack1024"}),
    [](const ::testing::TestParamInfo<ServerCase>& param) {
        return std::string(param.param.name);
    });

// JACK MIDI: each note-on leaves at the JACK frame of its step, exactly, at each period.
TEST(FramesOnJack, MAYBE_JackMidiLeavesOnItsFrame) {
    if (!SoundServer::Installed(ServerKind::Jack)) {
        GTEST_SKIP() << "JACK is not installed";
    }
    for (const int period : {64, 256, 1024}) {
        SCOPED_TRACE("period " + std::to_string(period));
        SoundServer server(ServerKind::Jack, {48000, period});
        if (!server.Start() &&
            server.Log().find("too many servers already active") != std::string::npos) {
            GTEST_SKIP() << "JACK's server registry is full on this machine";
        }
        ASSERT_TRUE(server.Running()) << server.Error();
        TempDir dir;
        for (const Tempo& t : kTempos) {
            SCOPED_TRACE("tempo " + std::to_string(t.tempo));
            JackCapture capture(60.0);
            std::string error;
            ASSERT_TRUE(capture.Open(&error)) << error;
            const CliResult r =
                RunCli({"play", PatternAt(dir, t.tempo), "--loops", std::to_string(t.loops),
                        "--midi-out", "port:" + capture.MidiPortName()});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const std::vector<std::int64_t> notes = testbed::MidiFrames(capture.Midi(), 0x99);
            const JudgeSettings settings = Settings(48000, t);
            ASSERT_EQ(notes.size(), settings.noteSteps.size());
            const Judgement judged = testbed::JudgeFrames(notes, settings);
            EXPECT_EQ(judged.maxErrorFrames, 0.0) << judged.Summary() << "\n"
                                                  << judged.Details(0.0);
        }
    }
}

// The judge's holes on a real server, run always: play stopped for a moment (SIGSTOP) cannot
// refill its stream, which runs dry, and the server plays exact zeros inside the sound.
TEST(FramesOnPulse, AStreamThatRunsDryShowsAsAHole) {
    if (!SoundServer::Installed(ServerKind::PulseAudio)) {
        GTEST_SKIP() << "PulseAudio is not installed";
    }
    constexpr int kRate = 48000;
    SoundServer server(ServerKind::PulseAudio, {kRate, 256});
    ASSERT_TRUE(server.Start()) << server.Error();
    TempDir dir;
    const NoteShape shape = HatShape(dir, kRate, -1);
    if (shape.attackFrames == 0) {
        GTEST_SKIP() << "render did not play (no General MIDI soundfont?)";
    }
    const Tempo& t = kTempos[0];
    PulseCapture capture;
    std::string error;
    ASSERT_TRUE(capture.Open(server.MonitorSource(), kRate, &error)) << error;
    Background play({"play", PatternAt(dir, t.tempo), "--loops", std::to_string(t.loops),
                     "--audio-driver", "pulseaudio"});
    // Stopped once its notes sound, for longer than any stream's buffering.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const std::vector<float> audio = capture.Audio();
        if (std::any_of(audio.begin(), audio.end(), [](float v) { return v > 0.005f; })) {
            break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "no sound";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    kill(play.Pid(), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(play.Pid(), SIGCONT);
    EXPECT_EQ(play.Wait(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    capture.Close();
    const Judgement judged = testbed::JudgeOnsets(capture.Audio(), shape, Settings(kRate, t));
    ASSERT_FALSE(judged.holes.empty()) << judged.Summary();
    std::int64_t longest = 0;
    for (const testbed::Hole& hole : judged.holes) {
        longest = std::max(longest, hole.frames);
    }
    EXPECT_GT(longest, kRate / 10) << judged.Details(1.0);
}

}  // namespace
}  // namespace brevanta::test
