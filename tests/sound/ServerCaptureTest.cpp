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
// clock; each read returns after its last frame, late by up to 3 ms and now and then at once.
std::vector<CaptureRead> Reads(double ppm, double firstNs) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> late(0.0, 3e6);
    std::vector<CaptureRead> reads;
    const double frameNs = 1e9 / kRate / (1.0 + ppm * 1e-6);
    for (std::int64_t frames = 256; frames <= 60LL * kRate; frames += 256) {
        const double thereNs = firstNs + frameNs * static_cast<double>(frames);
        const double delay = frames % (256 * 50) == 0 ? 20e3 : late(random);
        reads.push_back({frames, static_cast<std::int64_t>(thereNs + delay)});
    }
    return reads;
}

TEST(ServerCapture, FramesLieOnTheSourcesOwnClock) {
    // A sink on the steady clock, and sinks that gain or lose on it (a null sink that counts
    // its time in whole microseconds gains a quarter of a millisecond a second).
    for (double ppm : {0.0, 250.0, -60.0}) {
        SCOPED_TRACE(ppm);
        const double firstNs = 5e9;
        const SourceClock clock = FitSourceClock(Reads(ppm, firstNs), kRate);
        EXPECT_NEAR(clock.Ppm(kRate), ppm, 1.0);
        const double frameNs = 1e9 / kRate / (1.0 + ppm * 1e-6);
        for (std::int64_t frame : {0LL, 30LL * kRate, 60LL * kRate}) {
            const double truth = firstNs + frameNs * static_cast<double>(frame);
            EXPECT_NEAR(clock.firstNs + clock.frameNs * static_cast<double>(frame), truth, 100e3)
                << "frame " << frame;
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
