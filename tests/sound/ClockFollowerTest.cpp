// The synth's clock against the steady clock: what is followed and what is not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "ClockFollower.h"

namespace brevanta::sound {
namespace {

// A driver that renders a 10 ms burst whenever the server's buffer runs low: at steady time t
// (ms) the device reads ahead by base(t) plus a sawtooth between 0 and 10 ms. One
// observation a millisecond, as the synth renders.
struct Device {
    std::function<double(double)> base;           // where the band lies at time t
    std::function<double(double)> top = nullptr;  // extra on the band's top alone, if any
    double Ahead(double t) const {
        const double saw = 10.0 - std::fmod(t, 10.0);
        double ahead = base(t) + saw;
        if (top && saw > 9.0) {
            ahead += top(t);
        }
        return ahead;
    }
};

// Feeds the follower from 0 to untilMs; calls check at every observation after settling.
void Feed(ClockFollower& follower, const Device& device, double untilMs,
          const std::function<void(double, double)>& check) {
    for (double t = 0.0; t <= untilMs; t += 1.0) {
        follower.Observe(t, device.Ahead(t));
        if (follower.Settled()) {
            check(t, follower.Offset());
        }
    }
}

TEST(ClockFollower, ASteadyServerIsNeverFollowed) {
    // The server on the system clock; a first period taken, then a pause while the stream
    // starts (at 1.6 s), then steady.
    ClockFollower follower;
    follower.Observe(0.0, 500.0);
    const Device device{[](double) { return -1600.0; }};
    double first = std::nan("");
    for (double t = 1600.0; t <= 120000.0; t += 1.0) {
        follower.Observe(t, device.Ahead(t));
        if (follower.Settled()) {
            if (std::isnan(first)) {
                first = follower.Offset();
                EXPECT_LT(t, 2000.0) << "settles within moments";
            }
            ASSERT_EQ(follower.Offset(), first) << "at " << t;
        }
    }
    // The band's top: the buffer full.
    EXPECT_NEAR(first, -1590.0, 1.0);
}

TEST(ClockFollower, OneEdgeOrAShortMoveIsNotFollowed) {
    struct Case {
        std::string what;
        Device device;
    };
    const Case cases[] = {
        {"the server holds 16 ms more for 5 s",
         {[](double) { return 0.0; },
          [](double t) { return t > 10000.0 && t < 15000.0 ? 16.0 : 0.0; }}},
        {"the renderer runs late for 2 s (the whole band dips)",
         {[](double t) { return t > 10000.0 && t < 12000.0 ? -30.0 : 0.0; }}},
    };
    for (const Case& c : cases) {
        ClockFollower follower;
        double settled = std::nan("");
        Feed(follower, c.device, 30000.0, [&](double, double offset) {
            settled = std::isnan(settled) ? offset : settled;
            ASSERT_EQ(offset, settled) << c.what;
        });
    }
}

TEST(ClockFollower, ARealClockDifferenceIsFollowedSmoothly) {
    struct Case {
        const char* what;
        double ppm;
        bool lateRenders;  // now and then a render runs late: the band's bottom dips
        double withinMs;   // how far behind the band's top the offset may lie
    };
    struct Watch {
        const char* what;
        ClockFollower::Settings settings;
    };
    for (const Watch& w : {Watch{"the synth's ticks", ClockFollower::Settings{}},
                           Watch{"a server's cycles", ClockFollower::Settings::ServerCycles()}})
        for (const Case& c :
             {Case{"a sound card 200 ppm fast", 200.0, false, 1.0},
              Case{"a server that sleeps in whole microseconds, 62.5 ppm fast", 62.5, true, 0.6}}) {
            SCOPED_TRACE(std::string(w.what) + ": " + c.what);
            const ClockFollower::Settings settings = w.settings;
            ClockFollower follower(settings);
            const double rate = c.ppm * 1e-6;
            Device device{[rate](double t) { return rate * t; }};
            if (c.lateRenders) {
                // One render in 700 ms runs 15 ms late.
                device.base = [rate](double t) {
                    return rate * t - (std::fmod(t, 700.0) < 1.0 ? 15.0 : 0.0);
                };
            }
            double last = std::nan("");
            Feed(follower, device, 120000.0, [&](double t, double offset) {
                if (!std::isnan(last)) {
                    ASSERT_LE(std::fabs(offset - last), settings.slewMs + 1e-9) << "at " << t;
                }
                last = offset;
                if (t > 10000.0) {
                    // The band's top, followed within the margin and a few windows of drift.
                    const double top = 10.0 + rate * t;
                    ASSERT_LE(offset, top + 1e-9) << "at " << t;
                    ASSERT_GE(offset, top - c.withinMs) << "at " << t;
                }
            });
        }
}

// PulseAudio's timing reports: a band a tenth of a millisecond wide (reports a little stale
// now and then). Its null sink at 48 kHz runs fast, at a rate that wanders between 170 and
// 330 ppm as its chunks come; followed closely and smoothly, and a still one not at all.
TEST(ClockFollower, PreciseReportsAreFollowedClosely) {
    const auto jitter = [](double t) { return 0.05 * std::sin(t * 0.37) + 0.05; };
    const auto wandering = [](double t) {
        // ppm 250 + 80 sin(2 pi t / 20 s), integrated: ms ahead at time t
        const double w = 2.0 * M_PI / 20000.0;
        return 250e-6 * t + 80e-6 * (1.0 - std::cos(w * t)) / w;
    };
    struct Case {
        const char* what;
        std::function<double(double)> band;
        bool still;
    };
    for (const Case& c : {Case{"a still server", [](double) { return 0.0; }, true},
                          Case{"a server 170 to 330 ppm fast", wandering, false}}) {
        SCOPED_TRACE(c.what);
        const ClockFollower::Settings settings = ClockFollower::Settings::Precise();
        ClockFollower follower(settings);
        double last = std::nan("");
        double settled = std::nan("");
        for (double t = 0.0; t <= 60000.0; t += 2.0) {
            follower.Observe(t, c.band(t) - jitter(t));
            if (!follower.Settled()) {
                continue;
            }
            const double offset = follower.Offset();
            settled = std::isnan(settled) ? offset : settled;
            if (!std::isnan(last)) {
                ASSERT_LE(std::fabs(offset - last), settings.slewMs + 1e-9) << "at " << t;
            }
            last = offset;
            if (c.still) {
                ASSERT_EQ(offset, settled) << "at " << t;
            } else if (t > 3000.0) {
                // Half a millisecond or less behind the band's top all along.
                ASSERT_NEAR(offset, c.band(t) - 0.25, 0.25) << "at " << t;
            }
        }
    }
}

TEST(ClockFollower, AStreamThatStartsAgainLaterIsFollowedAtOnce) {
    // At 10 s the whole band drops by 40 ms and stays there.
    const Device device{[](double t) { return t < 10000.0 ? 0.0 : -40.0; }};
    ClockFollower follower;
    Feed(follower, device, 30000.0, [](double t, double offset) {
        if (t < 10000.0) {
            ASSERT_NEAR(offset, 10.0, 1.0);
        } else if (t > 15000.0) {
            ASSERT_NEAR(offset, -30.0, 1.0) << "at " << t;
        }
    });
}

TEST(ClockFollower, OnServerCyclesALostCycleIsFollowedWithinHalfASecond) {
    // A JACK server gives up a cycle at 10 s: the synth's clock falls a period behind for
    // good. Musicians run JACK at small periods too, where a cycle is a millisecond or two.
    for (const int frames : {64, 128, 256, 1024}) {
        const double cycle = frames * 1000.0 / 48000.0;
        SCOPED_TRACE(std::to_string(frames) + " frames at 48 kHz");
        const Device lost{[cycle](double t) { return t < 10000.0 ? 0.0 : -cycle; }};
        ClockFollower follower(ClockFollower::Settings::ServerCycles());
        Feed(follower, lost, 20000.0, [cycle](double t, double offset) {
            if (t < 10000.0) {
                ASSERT_NEAR(offset, 10.0, 0.3);
            } else if (t > 10550.0) {
                ASSERT_NEAR(offset, 10.0 - cycle, 0.3) << "at " << t;
            }
        });
    }
    // The server holding 16 ms more for a while moves the band's top alone: still no move.
    const Device holds{[](double) { return 0.0; },
                       [](double t) { return t > 10000.0 && t < 15000.0 ? 16.0 : 0.0; }};
    ClockFollower holding(ClockFollower::Settings::ServerCycles());
    Feed(holding, holds, 30000.0,
         [](double t, double offset) { ASSERT_NEAR(offset, 10.0, 0.5) << "at " << t; });
}

}  // namespace
}  // namespace brevanta::sound
