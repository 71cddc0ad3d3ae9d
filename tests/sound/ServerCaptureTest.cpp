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

// Frames that never reached the recording: after this recorded frame, this long.
struct Loss {
    std::int64_t after;
    double ns;
};

// A minute of reads of 256 frames from a source whose clock runs ppm apart from the steady
// clock, and laterPpm from the middle on; each read returns after its last frame, late by up
// to 3 ms and now and then at once (the first at once). Returns when each frame was there, in
// steady nanoseconds.
std::vector<CaptureRead> Reads(double ppm, double laterPpm, std::vector<double>& there,
                               const std::vector<Loss>& losses = {}) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> late(0.0, 3e6);
    std::vector<CaptureRead> reads;
    there.assign(60 * kRate + 1, 0.0);
    there[0] = 5e9;
    for (std::size_t frame = 1; frame < there.size(); ++frame) {
        const double now = frame < there.size() / 2 ? ppm : laterPpm;
        there[frame] = there[frame - 1] + 1e9 / kRate / (1.0 + now * 1e-6);
        for (const Loss& loss : losses) {
            there[frame] += static_cast<std::int64_t>(frame) == loss.after + 1 ? loss.ns : 0.0;
        }
    }
    for (std::int64_t frames = 256; frames <= 60LL * kRate; frames += 256) {
        const double delay = frames % (256 * 50) == 0 || frames == 256 ? 20e3 : late(random);
        reads.push_back(
            {frames, static_cast<std::int64_t>(there[static_cast<std::size_t>(frames)] + delay)});
    }
    return reads;
}

TEST(ServerCapture, FramesLieOnTheSourcesOwnClock) {
    // A sink on the steady clock, and sinks that gain or lose on it (a null sink that counts
    // its time in whole microseconds gains a quarter of a millisecond a second).
    // Its gain also changes as it cuts its sound into other chunks.
    // A server that gives up cycles on a quiet virtual machine: the recording never gets their
    // frames, and those after come later than their count says (a loss in the middle of a
    // read, and losses a second apart).
    const std::vector<Loss> cycles = {{300, 256 * 1e9 / kRate},
                                      {kRate * 6 / 10, 256 * 1e9 / kRate},
                                      {20 * kRate, 256 * 1e9 / kRate},
                                      {40 * kRate + 100, 1280 * 1e9 / kRate},
                                      {41 * kRate + 128, 512 * 1e9 / kRate}};
    struct Case {
        double ppm;
        double laterPpm;
        std::vector<Loss> losses;
    };
    for (const Case& c :
         {Case{0.0, 0.0, {}}, Case{250.0, 250.0, {}}, Case{-60.0, -60.0, {}},
          Case{250.0, 190.0, {}}, Case{0.0, 0.0, cycles}, Case{250.0, 250.0, cycles}}) {
        SCOPED_TRACE(testing::Message()
                     << c.ppm << " then " << c.laterPpm << ", " << c.losses.size() << " losses");
        std::vector<double> there;
        const std::vector<CaptureRead> reads = Reads(c.ppm, c.laterPpm, there, c.losses);
        const SourceClock clock = FitSourceClock(reads, kRate);
        EXPECT_NEAR(clock.Ppm(kRate), (c.ppm + c.laterPpm) / 2,
                    1.0 + std::fabs(c.ppm - c.laterPpm));
        double lostNs = 0.0;
        for (const Loss& loss : c.losses) {
            lostNs += loss.ns;
        }
        EXPECT_EQ(clock.losses, static_cast<int>(c.losses.size()));
        EXPECT_NEAR(clock.lostNs, lostNs, 100e3);
        for (std::int64_t frame :
             {0LL, 1000LL, 4LL * kRate / 10, 1LL * kRate, 15LL * kRate, 20LL * kRate - 2400,
              20LL * kRate + 2400, 30LL * kRate, 40LL * kRate + 2400, 41LL * kRate + 2400,
              45LL * kRate, 60LL * kRate}) {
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
