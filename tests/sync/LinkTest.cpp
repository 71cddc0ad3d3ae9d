// Ableton Link against a peer we did not write: Debian's LinkHut, driven through tmux as a
// user at its keyboard would, in a network namespace of the test's own whose only interface is
// its loopback, so that Link's multicast never leaves it. LinkHut plays its metronome through
// JACK: a JACK server on its dummy driver is started for it, and its clicks recorded there are
// where it puts the session's beats.
#include "LinkSync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServerCapture.h"
#include "SoundServer.h"

namespace brevanta::sync {
namespace {

using testbed::ServerKind;
using testbed::SoundServer;

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[512];
        while (std::fgets(chunk, sizeof chunk, pipe)) {
            text += chunk;
        }
        pclose(pipe);
    }
    return text;
}

// What LinkHut's status line says.
struct HutLine {
    bool enabled = false;
    int peers = -1;
    double quantum = 0;
    bool startStopSync = false;
    bool playing = false;
    double tempo = 0;
    double beats = 0;
};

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

class LinkPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "a network namespace needs root";
        }
        for (const char* program : {"ip", "tmux", "LinkHut"}) {
            if (!Shell(std::string("command -v ") + program)) {
                GTEST_SKIP() << program << " is not installed";
            }
        }
        ASSERT_TRUE(m_server.Start()) << m_server.Error();
        m_name = "brevanta-link-" + std::to_string(getpid());
        ASSERT_TRUE(Shell("ip netns add " + m_name)) << "cannot make a network namespace";
        m_made = true;
        // Loopback only; Link sends its multicast on interfaces that take it.
        ASSERT_TRUE(Shell("ip -n " + m_name + " link set lo up multicast on"));
        ASSERT_TRUE(Shell("ip -n " + m_name + " route add 224.0.0.0/4 dev lo"));
        // This thread, and so Link's threads and every program started from here, in it.
        const int ns = open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(ns, 0);
        ASSERT_EQ(setns(ns, CLONE_NEWNET), 0);
        close(ns);
        // Nothing but loopback to send on.
        const std::string links = Output("ip -o link show");
        ASSERT_EQ(std::count(links.begin(), links.end(), '\n'), 1) << links;
        ASSERT_TRUE(Shell(Tmux() + " new-session -d -x 160 -y 20 LinkHut"));
        ASSERT_TRUE(WaitFor([&] { return Hut().has_value(); })) << Screen();
    }
    void TearDown() override {
        Shell(Tmux() + " kill-server");
        if (m_made) {
            Shell("ip netns del " + m_name);
        }
    }

    std::string Tmux() const { return "tmux -f /dev/null -L " + m_name; }
    // Keys as tmux names them ("a", "Space").
    void Keys(const std::string& keys) { Shell(Tmux() + " send-keys " + keys); }
    std::string Screen() const { return Output(Tmux() + " capture-pane -p"); }
    // The line below LinkHut's heading "enabled | num peers | ...".
    std::optional<HutLine> Hut() const {
        std::istringstream screen(Screen());
        std::string line;
        bool heading = false;
        while (std::getline(screen, line)) {
            if (heading) {
                HutLine h;
                std::istringstream fields(line);
                std::string enabled, bar, sync, state;
                fields >> enabled >> bar >> h.peers >> bar >> h.quantum >> bar >> sync >> state >>
                    bar >> h.tempo >> bar >> h.beats;
                if (!fields) {
                    return std::nullopt;
                }
                h.enabled = enabled == "yes";
                h.startStopSync = sync == "yes";
                h.playing = state == "[playing]";
                return h;
            }
            heading = line.find("enabled | num peers") != std::string::npos;
        }
        return std::nullopt;
    }

    // What LinkHut adds to a sample's time for when it is heard: its output's playback latency.
    static double HutLatencyMicros(int rate) {
        jack_status_t status{};
        jack_client_t* probe = jack_client_open("brevanta-latency", JackNoStartServer, &status);
        if (!probe) {
            return 0.0;
        }
        jack_latency_range_t range{};
        if (jack_port_t* port = jack_port_by_name(probe, HutPort(probe).c_str())) {
            jack_port_get_latency_range(port, JackPlaybackLatency, &range);
        }
        jack_client_close(probe);
        return 1e6 * range.max / rate;
    }
    static std::string HutPort(jack_client_t* client) {
        const char** ports =
            jack_get_ports(client, "^LinkHut", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        std::string name = ports && ports[0] ? ports[0] : "";
        if (ports) {
            jack_free(ports);
        }
        return name;
    }

    template <typename Done>
    static bool WaitFor(Done done) {
        for (int i = 0; i < 1000 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    SoundServer m_server{ServerKind::Jack};
    std::string m_name;
    bool m_made = false;
};

TEST_F(LinkPeer, TempoAndStartStopComeFromItAndOurTempoReachesIt) {
    LinkSync ours(60e9 / 100, 4, true);
    ours.Enable(true);
    Keys("a");  // LinkHut joins
    Keys("s");  // ... with start/stop sync
    ASSERT_TRUE(WaitFor([&] { return ours.Snapshot().peers == 1; })) << Screen();
    ASSERT_TRUE(WaitFor([&] { return Hut() && Hut()->peers == 1 && Hut()->startStopSync; }))
        << Screen();
    EXPECT_EQ(ours.StatusText(), "Link: 1 peer");

    // The session's tempo is the one it had, ours; then LinkHut's, a step up at a time.
    ASSERT_TRUE(WaitFor([&] {
        const auto hut = Hut();
        return hut && std::fabs(hut->tempo - ours.Snapshot().Bpm()) < 0.005;
    })) << Screen()
        << ours.Snapshot().Bpm();
    for (int i = 1; i <= 3; ++i) {
        const double theirs = Hut()->tempo;
        Keys("e");
        ASSERT_TRUE(WaitFor([&] { return Hut() && Hut()->tempo == theirs + 1; })) << Screen();
        ASSERT_TRUE(WaitFor([&] { return std::fabs(ours.Snapshot().Bpm() - theirs - 1) < 0.005; }))
            << Screen() << ours.Snapshot().Bpm();
    }

    // Its start and stop.
    Keys("Space");
    const auto start = NextRequest(ours);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->kind, SyncRequest::Start);
    SyncSnapshot now = ours.Snapshot();
    EXPECT_TRUE(now.rolling);
    EXPECT_EQ(now.timeline, Timeline::LinkMicroseconds);
    // Step 0 on a bar line of the session, where the start request says.
    EXPECT_NEAR(now.phase.TimeOfStep(0.0), start->time, 1.0);
    // Our bars and its: LinkHut prints its beats to a hundredth, and only every few
    // milliseconds, so what its screen shows can be judged to a few hundredths of a beat.
    for (int i = 0; i < 5; ++i) {
        const double before = ours.Snapshot().phase.StepAt(ours.Now());
        const auto hut = Hut();
        const double after = ours.Snapshot().phase.StepAt(ours.Now());
        ASSERT_TRUE(hut.has_value());
        const double ourPhase = std::fmod((before + after) / 2, 4.0);
        double apart = std::fabs(ourPhase - std::fmod(hut->beats, 4.0));
        apart = std::min(apart, 4.0 - apart);
        EXPECT_LT(apart, 0.05 + (after - before) / 2) << Screen();
        std::this_thread::sleep_for(std::chrono::milliseconds(130));
    }
    Keys("Space");
    const auto stop = NextRequest(ours);
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->kind, SyncRequest::Stop);
    EXPECT_FALSE(ours.Snapshot().rolling);

    // Our tempo, proposed to the session.
    ours.SetOwnTempo(60e9 / 133, 4);
    ASSERT_TRUE(WaitFor([&] {
        const auto hut = Hut();
        return hut && std::fabs(hut->tempo - 133.0) < 0.005;
    })) << Screen();
    // Our start too.
    ours.ProposePlaying(true);
    ASSERT_TRUE(WaitFor([&] { return Hut() && Hut()->playing; })) << Screen();

    // It leaves: said once, the tempo kept.
    Keys("a");
    ASSERT_TRUE(WaitFor([&] { return ours.Snapshot().peers == 0; }));
    EXPECT_NEAR(ours.Snapshot().Bpm(), 133.0, 1e-6);
    EXPECT_EQ(ours.StatusText(), "Link: no peers left, running on at 133.0 BPM");
    std::vector<SyncRequest::Kind> kinds;
    while (auto r = ours.TakeRequest()) {
        kinds.push_back(r->kind);
    }
    EXPECT_EQ(kinds, (std::vector<SyncRequest::Kind>{SyncRequest::Start, SyncRequest::Lost}));
}

// Where LinkHut plays its beats against where we put our steps: its clicks (a cosine of
// 1567.98 Hz on a bar line, 1108.73 Hz on another beat, starting at full amplitude on the first
// sample at or after the beat's time less its port's latency), recorded at the JACK server,
// each placed to the sample on the steady clock and so on Link's.
TEST_F(LinkPeer, OurBarLinesAreOnItsBeats) {
    testbed::JackCapture capture;
    std::string error;
    ASSERT_TRUE(capture.Open(&error)) << error;
    ASSERT_TRUE(capture.ConnectAudioFrom("LinkHut", 5000));
    LinkSync ours(60e9 / 133, 4, true);
    ours.Enable(true);
    Keys("a");
    Keys("s");
    ASSERT_TRUE(WaitFor([&] {
        return ours.Snapshot().peers == 1 && Hut() && Hut()->startStopSync;
    })) << Screen();
    ours.ProposePlaying(true);
    ASSERT_TRUE(WaitFor([&] { return Hut() && Hut()->playing; })) << Screen();
    // Its count-in up to the next bar line is silent: five seconds hold five clicks or more.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const SyncSnapshot now = ours.Snapshot();
    std::int64_t firstFrame = 0;
    const std::vector<float> audio = capture.Audio(&firstFrame);
    const double latencyMicros = HutLatencyMicros(capture.Rate());
    // Link's time of a steady time: the mapping is a straight line of slope 1000.
    const double linkAtZero = -ours.ToSteadyNs(0.0) / 1e3;
    const int rate = capture.Rate();
    int clicks = 0;
    int bars = 0;
    double worst = 0.0;
    for (std::size_t i = 1; i + 1 < audio.size(); ++i) {
        if (audio[i] == 0.0f || audio[i - 1] != 0.0f) {
            continue;
        }
        // A click begins at full amplitude; its next sample tells its tone.
        ASSERT_NEAR(audio[i], 1.0f, 1e-3) << "at " << i;
        const double high = std::cos(2 * M_PI * 1567.98 / rate);
        const double low = std::cos(2 * M_PI * 1108.73 / rate);
        const bool bar = std::fabs(audio[i + 1] - high) < std::fabs(audio[i + 1] - low);
        const double steadyNs = static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(
                capture.SampleTime(static_cast<std::int64_t>(i)).time_since_epoch())
                .count());
        const double heard = linkAtZero + steadyNs / 1e3 + latencyMicros;
        const double step = now.phase.StepAt(heard);
        const double nearest = std::round(step);
        const double offMs = (heard - now.phase.TimeOfStep(nearest)) / 1e3;
        EXPECT_EQ(bar, std::fmod(nearest, 4.0) == 0.0) << "click at step " << step;
        bars += bar;
        worst = std::max(worst, std::fabs(offMs));
        ++clicks;
    }
    EXPECT_GE(clicks, 5);
    EXPECT_GE(bars, 1);
    EXPECT_LT(worst, 1.0) << "ms, " << clicks << " clicks, latency " << latencyMicros << " us";
}

// The lead's steps are on the steady clock: a Link time maps onto it, and Link alone (no peer,
// not enabled) keeps the tempo it was given, its beats on the bar grid.
TEST(LinkSync, AloneKeepsOurTempoAndMapsOntoTheSteadyClock) {
    LinkSync alone(60e9 / 90, 3, false);
    const SyncSnapshot s = alone.Snapshot();
    EXPECT_FALSE(s.present);
    EXPECT_FALSE(s.rolling);
    EXPECT_NEAR(s.Bpm(), 90.0, 1e-9);
    EXPECT_EQ(alone.StatusText(), "Link: off");
    const double steady =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
    // Half a second on, on Link's clock, is half a second on, on the steady clock.
    EXPECT_NEAR(alone.ToSteadyNs(alone.Now() + 5e5), steady + 5e8, 1e6);
}

}  // namespace
}  // namespace brevanta::sync
