#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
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

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The CPU time a process has used, user and system, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command's name, which is in parentheses and may hold spaces.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0.0;
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index >= 14) {  // utime, stime
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The end of what the program wrote, for a failure's message.
std::string Tail(const Background& play) {
    const std::string text = play.Text();
    return text.substr(text.size() > 600 ? text.size() - 600 : 0);
}

// Whatever records what reaches the server: a null sink's monitor, or a JACK input
// connected to the synth's output.
class Recording {
  public:
    bool Open(const SoundServer& server, std::string* error) {
        if (server.Kind() == ServerKind::Jack) {
            m_jack = std::make_unique<JackCapture>();
            return m_jack->Open(error);
        }
        m_pulse = std::make_unique<PulseCapture>();
        return m_pulse->Open(server.MonitorSource(), 48000, error);
    }
    // Whether a note has sounded since the recording began, waiting up to the timeout.
    bool HeardSound(int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            if (m_jack) {
                // The synth's client comes again after each reconnection.
                m_jack->ConnectAudioFrom("Brevanta synth", 100);
            }
            std::int64_t first = 0;
            const std::vector<float> audio = m_jack ? m_jack->Audio(&first) : m_pulse->Audio();
            if (std::any_of(audio.begin(), audio.end(),
                            [](float sample) { return std::fabs(sample) > 0.01f; })) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

  private:
    std::unique_ptr<JackCapture> m_jack;
    std::unique_ptr<PulseCapture> m_pulse;
};

// A sound server that is there but does not answer (stopped with SIGSTOP, as a hung one is)
// makes the output's opening fail after a few seconds, saying so, instead of waiting for ever;
// and Ctrl+C ends play while it waits.
TEST(ServerPlay, AServerThatDoesNotAnswerIsGivenUp) {
    struct Case {
        ServerKind kind;
        std::vector<std::string> options;
        std::string said;
    };
    const std::string pulse = "the PulseAudio server did not answer within 5 s";
    const std::string jack = "the JACK server did not answer within 5 s";
    const Case cases[] = {
        {ServerKind::PulseAudio,
         {"--audio-driver", "pulseaudio"},
         "built-in synth: no audio output (pulseaudio: " + pulse + ")"},
        // With no driver named, the drivers that reach the same server (ALSA's default device,
        // SDL) are not tried after it: each would wait on it.
        {ServerKind::PulseAudio, {}, "built-in synth: no audio output (pulseaudio: " + pulse + ")"},
        {ServerKind::Jack,
         {"--audio-driver", "jack"},
         "built-in synth: no audio output (jack: " + jack + ")"},
        {ServerKind::Jack, {"--midi-out", "port"}, "Jack: " + jack},
    };
    for (const Case& c : cases) {
        std::vector<std::string> play = {"play", TestDataPath("fast-ten.beat"), "--loops", "1"};
        play.insert(play.end(), c.options.begin(), c.options.end());
        std::string line;
        for (const std::string& argument : play) {
            line += Quote(argument) + " ";
        }
        SCOPED_TRACE(line);
        if (!SoundServer::Installed(c.kind)) {
            ADD_FAILURE() << "not installed (scripts/setup.sh installs it)";
            continue;
        }
        SoundServer server(c.kind);
        ASSERT_TRUE(server.Start()) << server.Error() << server.Log();
        server.Signal(SIGSTOP);
        struct Continue {
            SoundServer& server;
            ~Continue() { server.Signal(SIGCONT); }
        } resume{server};

        // Interrupted while it waits: ended by the signal, as any program that has not begun.
        // (First: a stopped server never takes the connections made to it, and its queue of
        // them fills up.)
        {
            Background waiting(play);
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            ASSERT_TRUE(waiting.Alive());
            EXPECT_EQ(waiting.Interrupt(), -1);
            EXPECT_EQ(waiting.Text(), "");
        }

        CliResult r = RunCli(line, "env -u BREVANTA_MIDI_OUT");
        if (r.err.find("no General MIDI soundfont") != std::string::npos) {
            continue;
        }
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(Count(r.err, "\n"), 1u) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

// The built-in synth plays through a real server that goes away under it and comes back:
// play says so once, steps on without spinning while the server is away, joins it again by
// itself and sounds there again.
TEST(ServerPlay, TheSynthJoinsItsServerAgainWhenItComesBack) {
    struct Case {
        ServerKind kind;
        std::string driver;
    };
    const Case cases[] = {
        {ServerKind::PulseAudio, "pulseaudio"},
        {ServerKind::PipeWire, "pulseaudio"},
        {ServerKind::Jack, "jack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(testbed::ServerKindName(c.kind)) + " through " + c.driver);
        if (!SoundServer::Installed(c.kind)) {
            ADD_FAILURE() << "not installed (scripts/setup.sh installs it)";
            continue;
        }
        SoundServer server(c.kind);
        if (!server.Start() &&
            server.Log().find("too many servers already active") != std::string::npos) {
            // JACK 1's registry of eight servers for the whole machine is full of servers that
            // others started or killed: the machine's state, not this program's. (JACK comes
            // last in the table: the cases before it have been judged.)
            GTEST_SKIP() << "JACK's server registry is full on this machine";
        }
        ASSERT_TRUE(server.Running()) << server.Error() << server.Log();
        std::string error;
        Recording before;
        ASSERT_TRUE(before.Open(server, &error)) << error;

        Background play(
            {"play", TestDataPath("fast-ten.beat"), "--audio-driver", c.driver, "--verbose"});
        if (!play.WaitForText("column 3/", 15000)) {
            if (play.Text().find("no General MIDI soundfont") != std::string::npos) {
                GTEST_SKIP() << Tail(play);
            }
            FAIL() << "did not play: " << Tail(play);
        }
        ASSERT_TRUE(before.HeardSound(10000)) << Tail(play);

        server.Stop();
        ASSERT_TRUE(play.WaitForText("went away", 10000)) << Tail(play);
        // While the server is away: stepping on (the progress line moves at every step) and
        // calm (a second between attempts, not a loop of them).
        // Each attempt to join the server again leaves a line of FluidSynth's (--verbose).
        const std::size_t steps = Count(play.Text(), "\rpass");
        const std::size_t attempts = Count(play.Text(), "FluidSynth: ");
        const double cpu = CpuSeconds(play.Pid());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double used = CpuSeconds(play.Pid()) - cpu;
        EXPECT_LT(used, wall / 2);
        // About one a second; a loop of attempts makes hundreds.
        EXPECT_LT(Count(play.Text(), "FluidSynth: ") - attempts, 20u) << Tail(play);
        // 24 ms a step: about 125 in three seconds, far more than this on any machine.
        EXPECT_GT(Count(play.Text(), "\rpass") - steps, 30u);
        EXPECT_TRUE(play.Alive());

        ASSERT_TRUE(server.Start()) << server.Error() << server.Log();
        Recording after;
        ASSERT_TRUE(after.Open(server, &error)) << error;
        EXPECT_TRUE(play.WaitForText("server is back", 10000)) << Tail(play);
        EXPECT_TRUE(after.HeardSound(10000)) << Tail(play);

        // A server that went away is the play's failure, said once.
        EXPECT_EQ(play.Interrupt(), 1);
        EXPECT_EQ(Count(play.Text(), "went away"), 1u) << Tail(play);
        EXPECT_EQ(Count(play.Text(), "server is back"), 1u) << Tail(play);
    }
}

// The built-in synth on each server, judged from what reached it.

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
    if (!server.Start() &&
        server.Log().find("too many servers already active") != std::string::npos) {
        // JACK 1's registry of eight servers for the whole machine is full: the machine's
        // state, not this program's.
        GTEST_SKIP() << "JACK's server registry is full on this machine";
    }
    ASSERT_TRUE(server.Running()) << server.Error();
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
        std::thread connect([&] { connected = capture.ConnectAudioFrom("Brevanta synth", 30000); });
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
