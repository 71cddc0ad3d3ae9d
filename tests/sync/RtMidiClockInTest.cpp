// MIDI clock in through RtMidi, here its JACK input (no ALSA sequencer on a machine without
// a sound card), from the tests' sender on a JACK server started on its dummy driver.
#include "RtMidiClockIn.h"

#include <RtMidi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "JackClockSender.h"
#include "SoundServer.h"

namespace brevanta::sync {
namespace {

using testbed::ServerKind;
using testbed::SoundServer;

TEST(RtMidiClockIn, FollowsTheTempoAndTheTransport) {
    SoundServer server(ServerKind::Jack, {48000, 256});
    ASSERT_TRUE(server.Start()) << server.Error();
    JackClockSender sender;
    std::string why;
    ASSERT_TRUE(sender.Open(&why)) << why;
    RtMidiClockIn in(RtMidi::UNIX_JACK, "clock-sender");
    ASSERT_TRUE(in.Open(&why)) << why;
    EXPECT_EQ(in.PortName(), sender.PortName());
    EXPECT_EQ(in.StatusText(), "Waiting for MIDI clock from " + sender.PortName());
    std::vector<double> ideal;
    ClockPlan plan{150, 0, 24 * 6, {{24, {0xFA}}, {120, {0xFC}}}};
    sender.Play(MakeClocks(plan, sender.Now() + 4800, sender.Rate(), &ideal));
    while (!sender.Done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const SyncSnapshot now = in.Snapshot();
    EXPECT_TRUE(now.present);
    EXPECT_EQ(now.timeline, Timeline::SteadyNanoseconds);
    // RtMidi's times are its callback's, a period (5.3 ms) apart at worst: the fitted
    // tempo is near, not exact.
    EXPECT_NEAR(now.Bpm(), 150.0, 1.0);
    EXPECT_EQ(in.StatusText(), "Following MIDI clock from " + sender.PortName());
    std::vector<SyncRequest::Kind> kinds;
    while (auto r = in.TakeRequest()) {
        kinds.push_back(r->kind);
    }
    EXPECT_EQ(kinds, (std::vector<SyncRequest::Kind>{SyncRequest::Start, SyncRequest::Stop}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(in.StatusText(), "MIDI clock lost: " + RunningOnText(now.Bpm()));
}

TEST(RtMidiClockIn, APortThatIsNotThereIsSaid) {
    SoundServer server(ServerKind::Jack, {48000, 256});
    ASSERT_TRUE(server.Start()) << server.Error();
    RtMidiClockIn in(RtMidi::UNIX_JACK, "nobody-here");
    std::string why;
    EXPECT_FALSE(in.Open(&why));
    EXPECT_EQ(why, "no MIDI input port named nobody-here");
    EXPECT_FALSE(in.Snapshot().present);
}

}  // namespace
}  // namespace brevanta::sync
