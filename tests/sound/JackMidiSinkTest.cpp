#include "JackMidiSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "MidiOutput.h"
#include "ServerCapture.h"
#include "SoundServer.h"
#include "ThreadPriority.h"

namespace brevanta::sound {
namespace {

using testbed::JackCapture;
using testbed::ServerKind;
using testbed::SoundServer;
using Clock = std::chrono::steady_clock;

constexpr auto kStep = std::chrono::milliseconds(24);  // tempo 100
constexpr int kRate = 48000;
constexpr int kStepFrames = kRate * 24 / 1000;

// Sends one note per step at each step's deadline, as playback does.
void PlaySteps(MidiSink& sink, int steps) {
    const StepThreadPriority priority;
    auto deadline = Clock::now() + std::chrono::milliseconds(50);
    for (int i = 0; i < steps; ++i) {
        std::this_thread::sleep_until(deadline);
        sink.StepTime(deadline);
        sink.Send(CMidiOutput::PackNoteOn(36 + i % 8, 100));
        sink.StepTime({});
        deadline += kStep;
    }
    // The last note leaves one period later.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

std::vector<std::int64_t> NoteFrames(const JackCapture& capture) {
    std::vector<std::int64_t> frames;
    for (const testbed::CapturedMidi& event : capture.Midi()) {
        if (!event.bytes.empty() && event.bytes[0] == 0x99) {
            frames.push_back(event.frame);
        }
    }
    return frames;
}

class JackMidiPeriod : public ::testing::TestWithParam<int> {};

// RtMidi writes every event at the start of its period: at a period of 1024 frames, notes
// 1152 frames apart came out 1024 and 1280 apart. Ours keep the grid to the frame.
TEST_P(JackMidiPeriod, NotesLandOnTheirStepsFrameWithinOneFrame) {
    SoundServer server(ServerKind::Jack, {kRate, GetParam()});
    ASSERT_TRUE(server.Start()) << server.Error();
    JackCapture capture;
    std::string error;
    ASSERT_TRUE(capture.Open(&error)) << error;
    JackMidiSink sink(capture.MidiPortName());
    ASSERT_EQ(sink.Open(), kMidiOpenOk) << sink.LastError();

    constexpr int kSteps = 40;
    PlaySteps(sink, kSteps);
    const std::vector<std::int64_t> frames = NoteFrames(capture);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kSteps)) << ::testing::PrintToString(frames);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(frames[i] - frames[0]),
                    static_cast<double>(i) * kStepFrames, 1.0)
            << "note " << i << " at period " << GetParam();
    }
    // Bytes as sent: a note-on is three.
    EXPECT_EQ(capture.Midi().front().bytes.size(), 3u);
}

// A period of 64 frames (1.3 ms) is left to the benchmark: on a busy machine the sender is
// sometimes later than that, and its note then starts the next period.
INSTANTIATE_TEST_SUITE_P(Periods, JackMidiPeriod, ::testing::Values(256, 1024));

TEST(JackMidiSink, OpeningAPortThatIsNotThereSaysSo) {
    SoundServer server(ServerKind::Jack);
    ASSERT_TRUE(server.Start()) << server.Error();
    std::vector<std::string> lines;
    JackMidiSink sink("nobody:midi_in", [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(sink.Open(), kMidiOpenBadDevice);
    EXPECT_NE(sink.LastError().find("nobody:midi_in"), std::string::npos);
    EXPECT_EQ(lines.size(), 1u);
}

// The server goes away while notes are sent: the sink says so once, keeps taking notes
// without blocking, and connects again by itself once the server is back.
TEST(JackMidiSink, ServerThatGoesAwayIsReportedOnceAndJoinedAgainWhenBack) {
    SoundServer server(ServerKind::Jack);
    ASSERT_TRUE(server.Start()) << server.Error();
    std::mutex mutex;
    std::vector<std::string> lines;
    // The capture's name is this process's: the same when it comes back.
    auto capture = std::make_unique<JackCapture>();
    std::string error;
    ASSERT_TRUE(capture->Open(&error)) << error;
    const std::string port = capture->MidiPortName();
    JackMidiSink sink(port, [&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    ASSERT_EQ(sink.Open(), kMidiOpenOk) << sink.LastError();
    PlaySteps(sink, 5);
    EXPECT_EQ(NoteFrames(*capture).size(), 5u);

    capture.reset();
    server.Stop();
    const auto sending = Clock::now();
    PlaySteps(sink, 40);  // about a second: notes go nowhere, without delay
    EXPECT_LT(Clock::now() - sending, std::chrono::milliseconds(1400));
    EXPECT_FALSE(sink.Connected());
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("went away"), std::string::npos) << lines[0];
    }

    ASSERT_TRUE(server.Start()) << server.Error();
    capture = std::make_unique<JackCapture>();
    ASSERT_TRUE(capture->Open(&error)) << error;
    const auto back = Clock::now();
    while (!sink.Connected() && Clock::now() - back < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(sink.Connected());
    PlaySteps(sink, 5);
    EXPECT_EQ(NoteFrames(*capture).size(), 5u);
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace brevanta::sound
