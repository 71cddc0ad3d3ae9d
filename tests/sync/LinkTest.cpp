// Ableton Link against a peer we did not write: Debian's LinkHut, driven through tmux as a
// user at its keyboard would, in a network namespace of the test's own whose only interface is
// its loopback, so that Link's multicast never leaves it. LinkHut plays its metronome through
// JACK: a JACK server on its dummy driver is started for it, and its clicks recorded there are
// where it puts the session's beats.
#include "LinkSync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../cli/CliRunner.h"
#include "LinkHutRig.h"
#include "ServerCapture.h"
#include "SoundServer.h"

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

class LinkPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string missing = LinkHutRig::Missing(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        ASSERT_TRUE(m_server.Start()) << m_server.Error();
        std::string why;
        ASSERT_TRUE(m_hut.Start(&why)) << why;
    }

    void Keys(const std::string& keys) { m_hut.Keys(keys); }
    std::string Screen() const { return m_hut.Screen(); }
    std::optional<HutLine> Hut() const { return m_hut.Hut(); }

    template <typename Done>
    static bool WaitFor(Done done) {
        for (int i = 0; i < 1000 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    SoundServer m_server{ServerKind::Jack};
    LinkHutRig m_hut;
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
    const double latencyMicros = LinkHutRig::LatencyMicros(capture.Rate());
    // Link's time of a steady time: the mapping is a straight line of slope 1000.
    const double linkAtZero = -ours.ToSteadyNs(0.0) / 1e3;
    std::vector<std::size_t> odd;
    const std::vector<HutClick> found = FindHutClicks(audio, capture.Rate(), &odd);
    EXPECT_TRUE(odd.empty()) << "a sound that is no click at " << odd.front();
    int clicks = 0;
    int bars = 0;
    double worst = 0.0;
    for (const HutClick& click : found) {
        const double steadyNs = static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(
                capture.SampleTime(static_cast<std::int64_t>(click.index)).time_since_epoch())
                .count());
        const double heard = linkAtZero + steadyNs / 1e3 + latencyMicros;
        const double step = now.phase.StepAt(heard);
        const double nearest = std::round(step);
        const double offMs = (heard - now.phase.TimeOfStep(nearest)) / 1e3;
        EXPECT_EQ(click.bar, std::fmod(nearest, 4.0) == 0.0) << "click at step " << step;
        bars += click.bar;
        worst = std::max(worst, std::fabs(offMs));
        ++clicks;
    }
    EXPECT_GE(clicks, 5);
    EXPECT_GE(bars, 1);
    EXPECT_LT(worst, 1.0) << "ms, " << clicks << " clicks, latency " << latencyMicros << " us";
}

// A pattern of four beats a bar with a note on every step (key 36) and another on each bar
// line (key 49).
std::string BarsPattern(const test::TempDir& dir) {
    std::string text = test::ReadFile(test::TestDataPath("new-pattern.beat"));
    // Tempo 45: a step of 506 ms.
    text.replace(text.find("<Tempo>\n     70"), 15, "<Tempo>\n     45");
    const std::string start = "<Selected Boxes>\n";
    const std::size_t rows = text.find(start) + start.size();
    std::string every;
    std::string bars;
    for (int column = 0; column < 28; ++column) {
        every += "1 ";
        bars += column % 4 == 0 ? "1 " : "0 ";
    }
    const std::size_t rowLength = text.find('\n', rows) - rows;
    text.replace(rows, rowLength, every);
    const std::size_t second = rows + every.size() + 1;
    text.replace(second, text.find('\n', second) - second, bars);
    const std::string path = dir.File("bars.beat");
    test::WriteFile(path, text);
    return path;
}

// brevanta-cli play --sync link:start-stop in the namespace beside LinkHut, its notes to a
// JACK MIDI capture on the server LinkHut plays its metronome to: LinkHut's start and stop
// and its new tempo are taken within a step, and every note as the server has it is on one of
// its clicks as it is heard (the click's frame and its port's latency) within a millisecond,
// our bar lines on its bar lines.
TEST_F(LinkPeer, PlayFollowsItsStartTempoStopAndBars) {
    testbed::JackCapture capture;
    std::string error;
    ASSERT_TRUE(capture.Open(&error)) << error;
    ASSERT_TRUE(capture.ConnectAudioFrom("LinkHut", 5000));
    test::TempDir dir;
    std::ostringstream line;
    line << test::Quote("play") << ' ' << test::Quote(BarsPattern(dir)) << " --midi-out "
         << test::Quote("port:" + capture.MidiPortName()) << " --sync link:start-stop";
    test::CliResult result;
    // This thread is in the namespace: the program started from it too.
    std::thread play([&] { result = test::RunCli(line.str(), "timeout -s INT 14"); });
    Keys("a");
    Keys("s");
    const bool joined = WaitFor([&] { return Hut() && Hut()->peers == 1 && Hut()->startStopSync; });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Keys("Space");
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    const auto before = Hut();
    for (int i = 0; i < 15; ++i) {
        Keys("e");  // a beat a minute faster each
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    const auto after = Hut();
    Keys("Space");
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    play.join();
    ASSERT_TRUE(joined) << Screen() << result.err;
    ASSERT_TRUE(before && after);
    EXPECT_GT(after->tempo, before->tempo) << Screen();

    const int rate = capture.Rate();
    const double latency = LinkHutRig::LatencyMicros(rate) * rate / 1e6;
    std::int64_t firstFrame = 0;
    const std::vector<float> audio = capture.Audio(&firstFrame);
    const std::vector<HutClick> clicks = FindHutClicks(audio, rate);
    std::vector<std::int64_t> steps;
    std::vector<std::int64_t> bars;
    for (const testbed::CapturedMidi& m : capture.Midi()) {
        if (m.bytes.size() == 3 && m.bytes[0] == 0x99 && m.bytes[2] > 0) {
            (m.bytes[1] == 49 ? bars : steps).push_back(m.frame);
        }
    }
    ASSERT_GE(clicks.size(), 12u);
    ASSERT_GE(steps.size(), 12u) << result.err;
    ASSERT_GE(bars.size(), 3u);
    // Where LinkHut's clicks are heard, in the server's frames.
    std::vector<double> heard;
    for (const HutClick& c : clicks) {
        heard.push_back(static_cast<double>(firstFrame + static_cast<std::int64_t>(c.index)) +
                        latency);
    }
    const auto nearest = [&](std::int64_t frame) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < heard.size(); ++i) {
            if (std::fabs(heard[i] - static_cast<double>(frame)) <
                std::fabs(heard[best] - static_cast<double>(frame))) {
                best = i;
            }
        }
        return best;
    };
    const double ms = rate / 1000.0;
    std::vector<double> aparts;
    std::ostringstream listed;
    for (std::int64_t s : steps) {
        aparts.push_back(static_cast<double>(s) - heard[nearest(s)]);
        listed << ' ' << aparts.back();
    }
    // Our output's latency, whole periods of the server, where it does not say what it is
    // (a JACK port by name): none where it does, and Link's beats come off by it.
    std::vector<double> sorted = aparts;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double ours = std::round(sorted[sorted.size() / 2] / capture.Period()) * capture.Period();
    EXPECT_GE(ours, 0.0);
    // A step already on its way when the tempo changed may sound where the old one put it:
    // one note at most off the clicks.
    int off = 0;
    double worst = 0;
    for (double apart : aparts) {
        if (std::fabs(apart - ours) > ms) {
            ++off;
        } else {
            worst = std::max(worst, std::fabs(apart - ours));
        }
    }
    EXPECT_LE(off, 1) << "notes off LinkHut's clicks by more than 1 ms, in frames, less " << ours
                      << ":" << listed.str();
    EXPECT_LT(worst, ms) << "frames";
    for (std::int64_t b : bars) {
        EXPECT_TRUE(clicks[nearest(b)].bar) << "our bar line at " << b << " on another beat";
    }
    // Its start and its stop within a step: every click but the first and the last has its note.
    const double step = 60.0 / after->tempo * rate;
    const auto first = static_cast<double>(steps.front()) - ours;
    const auto last = static_cast<double>(steps.back()) - ours;
    EXPECT_LE(heard.front(), first + ms) << "we began before it";
    EXPECT_LE(first - heard.front(), step + ms) << "we began late";
    EXPECT_LE(last - heard.back(), ms) << "we stopped late";
    EXPECT_GE(steps.size() + 2, clicks.size()) << "steps missing";
    std::printf(
        "%zu notes, %zu clicks, worst %.3f ms apart, our latency %.0f frames, LinkHut's "
        "%.0f\n",
        steps.size(), clicks.size(), worst / ms, ours, latency);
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
