#include "MidiClockSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "MidiOutput.h"

namespace brevanta::sound {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps each message with the time it was given to be played at.
class Collector : public MidiSink {
  public:
    struct Sent {
        std::uint32_t message;
        Clock::time_point at;
    };
    int Open() override { return kMidiOpenOk; }
    void Close() override {}
    void StepTime(Clock::time_point ideal) override { m_at = ideal; }
    void Send(std::uint32_t message) override {
        std::lock_guard lock(mutex);
        sent.push_back({message, m_at});
    }

    std::mutex mutex;
    std::vector<Sent> sent;

  private:
    Clock::time_point m_at{};
};

constexpr auto kPeriod = std::chrono::milliseconds(24);
const std::uint32_t kNote = CMidiOutput::PackNoteOn(36, 100);

// Plays steps as playback does: each at its deadline, its time given, its note sent.
Clock::time_point PlaySteps(MidiClockSink& sink, int steps, Clock::time_point deadline) {
    for (int i = 0; i < steps; ++i) {
        std::this_thread::sleep_until(deadline);
        sink.StepTime(deadline);
        sink.Send(kNote);
        sink.StepTime({});
        deadline += kPeriod;
    }
    return deadline;
}

// The messages in the order of the times they were given (a note sent late by a busy
// machine still has its step's time; the clock's ticks after it may be sent before it).
std::vector<std::uint32_t> Messages(Collector& collector) {
    std::lock_guard lock(collector.mutex);
    std::vector<Collector::Sent> inTime = collector.sent;
    std::stable_sort(
        inTime.begin(), inTime.end(), [](const Collector::Sent& a, const Collector::Sent& b) {
            // Stop, Pause's, is sent at once, without a time: it keeps its place.
            return a.at != Clock::time_point{} && b.at != Clock::time_point{} && a.at < b.at;
        });
    std::vector<std::uint32_t> messages;
    for (const Collector::Sent& sent : inTime) {
        messages.push_back(sent.message);
    }
    return messages;
}

TEST(MidiClockSink, StartsClocksEachStepTwentyFourTimesAndStopsAtTheEndPointStep) {
    auto owned = std::make_unique<Collector>();
    Collector& collector = *owned;
    MidiClockSink sink(std::move(owned));
    ASSERT_EQ(sink.Open(), kMidiOpenOk);
    sink.Transport(MidiTransport::Start, kPeriod);
    const auto first = Clock::now() + std::chrono::milliseconds(10);
    PlaySteps(sink, 2, first);
    // The end point: told inside its step, Stop comes when the step is over.
    const auto last = first + 2 * kPeriod;
    std::this_thread::sleep_until(last);
    sink.StepTime(last);
    sink.Send(kNote);
    sink.Transport(MidiTransport::Stop, kPeriod);
    sink.StepTime({});
    sink.Drain();

    std::vector<std::uint32_t> expected = {0xFA};
    for (int step = 0; step < 3; ++step) {
        expected.push_back(0xF8);
        expected.push_back(kNote);
        expected.insert(expected.end(), 23, 0xF8);
    }
    expected.push_back(0xFC);
    EXPECT_EQ(Messages(collector), expected);

    // Evenly spaced: each clock a 24th of a step after the one before, to the nanosecond
    // of its given time; Stop one step after the end point's.
    std::lock_guard lock(collector.mutex);
    std::vector<Clock::time_point> clocks;
    for (const Collector::Sent& sent : collector.sent) {
        if (sent.message == 0xF8) {
            clocks.push_back(sent.at);
        }
    }
    ASSERT_EQ(clocks.size(), 72u);
    for (std::size_t i = 0; i < clocks.size(); ++i) {
        EXPECT_EQ(clocks[i] - first, std::chrono::nanoseconds(kPeriod) * static_cast<int>(i) / 24)
            << "clock " << i;
    }
    EXPECT_EQ(collector.sent.back().at, last + kPeriod);
}

TEST(MidiClockSink, PauseStopsAtOnceAndPlayResumesAtTheSongPosition) {
    auto owned = std::make_unique<Collector>();
    Collector& collector = *owned;
    MidiClockSink sink(std::move(owned));
    ASSERT_EQ(sink.Open(), kMidiOpenOk);
    sink.Transport(MidiTransport::Start, kPeriod);
    PlaySteps(sink, 3, Clock::now() + std::chrono::milliseconds(5));
    sink.Transport(MidiTransport::Stop, kPeriod);  // Pause, between steps
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t beforeResume = Messages(collector).size();
    EXPECT_EQ(Messages(collector).back(), 0xFCu);

    sink.Transport(MidiTransport::Continue, kPeriod);
    PlaySteps(sink, 1, Clock::now() + std::chrono::milliseconds(5));
    sink.Transport(MidiTransport::Stop, kPeriod);
    std::vector<std::uint32_t> resumed = Messages(collector);
    resumed.erase(resumed.begin(), resumed.begin() + static_cast<std::ptrdiff_t>(beforeResume));
    // Three steps of four sixteenths: position 12, then Continue and the step's first clock.
    ASSERT_GE(resumed.size(), 4u);
    EXPECT_EQ(resumed[0], 0xF2u | 12u << 8);
    EXPECT_EQ(resumed[1], 0xFBu);
    EXPECT_EQ(resumed[2], 0xF8u);
    EXPECT_EQ(resumed[3], kNote);
    EXPECT_EQ(resumed.back(), 0xFCu);

    // Stopped twice (Stop after Pause) says nothing more; Start begins again at 0.
    sink.Transport(MidiTransport::Stop, kPeriod);
    sink.Transport(MidiTransport::Start, kPeriod);
    const std::size_t beforeStart = Messages(collector).size();
    PlaySteps(sink, 1, Clock::now() + std::chrono::milliseconds(5));
    EXPECT_EQ(Messages(collector)[beforeStart], 0xFAu);
}

}  // namespace
}  // namespace brevanta::sound
