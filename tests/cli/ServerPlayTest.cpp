// brevanta-cli play through the built-in synth on real sound servers, started here in user
// space; judged from what reached the server (the test bed's capture clients).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "CliRunner.h"
#include "ServerCapture.h"
#include "SoundServer.h"

namespace brevanta::test {
namespace {

using testbed::JackCapture;
using testbed::PulseCapture;
using testbed::ServerKind;
using testbed::SoundServer;

constexpr int kRate = 48000;
constexpr int kLoops = 3;
constexpr int kNotesPerPass = 4;  // spaced-hats.beat: a hi-hat every ten steps

struct SynthCase {
    ServerKind kind;
    const char* driver;
    const char* name;
};

class SynthOnServer : public ::testing::TestWithParam<SynthCase> {};

// Every note of the play reaches the server, each once, the first and the last included: the
// synth knows its clock before the first step, and play waits for its sound before it ends.
TEST_P(SynthOnServer, EveryNoteOfAPlayIsHeard) {
    const SynthCase& c = GetParam();
    if (!SoundServer::Installed(c.kind)) {
        GTEST_SKIP() << testbed::ServerKindName(c.kind) << " is not installed";
    }
    SoundServer server(c.kind, {kRate, 256});
    ASSERT_TRUE(server.Start()) << server.Error();
    const std::vector<std::string> args = {"play",           TestDataPath("spaced-hats.beat"),
                                           "--loops",        std::to_string(kLoops),
                                           "--audio-driver", c.driver};
    std::vector<float> audio;
    CliResult r;
    if (c.kind == ServerKind::Jack) {
        JackCapture capture;
        std::string error;
        ASSERT_TRUE(capture.Open(&error)) << error;
        // The synth's ports come when it opens; it waits for its clock before the first step.
        bool connected = false;
        std::thread connect([&] { connected = capture.ConnectAudioFrom("fluidsynth", 30000); });
        r = RunCli(args);
        connect.join();
        EXPECT_TRUE(connected);
        audio = capture.Audio(nullptr);
    } else {
        PulseCapture capture;
        std::string error;
        ASSERT_TRUE(capture.Open(server.MonitorSource(), kRate, &error)) << error;
        r = RunCli(args);
        // Play has returned: whatever it drained has reached the sink.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        capture.Close();
        audio = capture.Audio();
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("built-in synth"), std::string::npos) << r.err;
    const std::vector<std::int64_t> onsets = testbed::FindOnsets(audio, 0.01f, kRate / 10);
    EXPECT_EQ(onsets.size(), static_cast<std::size_t>(kLoops * kNotesPerPass))
        << r.err << server.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SynthOnServer,
    ::testing::Values(SynthCase{ServerKind::PulseAudio, "pulseaudio", "PulseAudio"},
                      SynthCase{ServerKind::PipeWire, "pulseaudio", "PipeWirePulse"},
                      SynthCase{ServerKind::Jack, "jack", "Jack"}),
    [](const ::testing::TestParamInfo<SynthCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace brevanta::test
