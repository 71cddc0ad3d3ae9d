// The test bed's recording of a sound server: where its frames lie on the steady clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ServerCapture.h"

namespace brevanta::testbed {
namespace {

constexpr int kRate = 48000;

// A minute of reads of 256 frames from a source whose clock runs ppm apart from the steady
// clock, and laterPpm from the middle on; each read returns after its last frame, late by up
// to 3 ms and now and then at once. Returns when each frame was there, in steady nanoseconds.
std::vector<CaptureRead> Reads(double ppm, double laterPpm, std::vector<double>& there) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> late(0.0, 3e6);
    std::vector<CaptureRead> reads;
    there.assign(60 * kRate + 1, 0.0);
    there[0] = 5e9;
    for (std::size_t frame = 1; frame < there.size(); ++frame) {
        const double now = frame < there.size() / 2 ? ppm : laterPpm;
        there[frame] = there[frame - 1] + 1e9 / kRate / (1.0 + now * 1e-6);
    }
    for (std::int64_t frames = 256; frames <= 60LL * kRate; frames += 256) {
        const double delay = frames % (256 * 50) == 0 ? 20e3 : late(random);
        reads.push_back(
            {frames, static_cast<std::int64_t>(there[static_cast<std::size_t>(frames)] + delay)});
    }
    return reads;
}

TEST(ServerCapture, FramesLieOnTheSourcesOwnClock) {
    // A sink on the steady clock, and sinks that gain or lose on it (a null sink that counts
    // its time in whole microseconds gains a quarter of a millisecond a second).
    // Its gain also changes as it cuts its sound into other chunks.
    struct Case {
        double ppm;
        double laterPpm;
    };
    for (const Case c :
         {Case{0.0, 0.0}, Case{250.0, 250.0}, Case{-60.0, -60.0}, Case{250.0, 190.0}}) {
        SCOPED_TRACE(testing::Message() << c.ppm << " then " << c.laterPpm);
        std::vector<double> there;
        const std::vector<CaptureRead> reads = Reads(c.ppm, c.laterPpm, there);
        const SourceClock clock = FitSourceClock(reads, kRate);
        EXPECT_NEAR(clock.Ppm(kRate), (c.ppm + c.laterPpm) / 2,
                    1.0 + std::fabs(c.ppm - c.laterPpm));
        for (std::int64_t frame : {0LL, 15LL * kRate, 30LL * kRate, 45LL * kRate, 60LL * kRate}) {
            const double at = LocalFirstNs(reads, clock, frame, kRate) +
                              clock.frameNs * static_cast<double>(frame);
            EXPECT_NEAR(at, there[static_cast<std::size_t>(frame)], 100e3) << "frame " << frame;
        }
    }
}

TEST(ServerCapture, AShortRecordingKeepsTheNominalRate) {
    const std::vector<CaptureRead> reads = {{256, 10000000}, {512, 12000000}, {768, 30000000}};
    const SourceClock clock = FitSourceClock(reads, kRate);
    EXPECT_DOUBLE_EQ(clock.frameNs, 1e9 / kRate);
    // The earliest bound: the second read's.
    EXPECT_NEAR(clock.firstNs, 12000000 - 512 * 1e9 / kRate, 1.0);
    EXPECT_EQ(FitSourceClock({}, kRate).Ppm(kRate), 0.0);
}

}  // namespace
}  // namespace brevanta::testbed
