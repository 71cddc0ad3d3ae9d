#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "SyncSource.h"

namespace brevanta::sync {

// Follows a MIDI clock: 24 clocks (0xF8) a step, Start (0xFA), Stop (0xFC), Continue (0xFB)
// and Song Position Pointer (0xF2, in sixteenths: 6 clocks, a quarter step). It is fed the
// messages with their arrival times on one timeline (a JACK server's frames, the steady
// clock) and needs no device.
//
// A source's clocks come with jitter (a USB port, a busy sender): the clocks' times are
// fitted with a least-squares line over a window of the latest clocks, whose slope is the
// period and on which each step lands. A clock that falls well off the line, several in a row
// on the same side, is a change of tempo: the window starts again from those clocks, so that
// the new tempo is taken within a step.
//
// Feed and Tick from one thread (a JACK process callback may be that thread: neither waits
// nor allocates); Snapshot, TakeRequest and StatusText from any.
class MidiClockFollower : public SyncSource {
  public:
    static constexpr int kClocksPerStep = 24;
    static constexpr int kClocksPerSixteenth = 6;

    struct Settings {
        int windowClocks = 96;          // the line is fitted over this many clocks at most
        double offLineSeconds = 0.002;  // a clock this far off the line ...
        int offLineRun = 3;             // ... this many times in a row on one side: new tempo
        double lostSeconds = 0.3;       // no clock for this long ...
        int lostClocks = 4;             // ... and this many clock periods: the clock is lost
    };

    MidiClockFollower(Timeline timeline, double unitsPerSecond, std::string portName,
                      Settings settings);
    MidiClockFollower(Timeline timeline, double unitsPerSecond, std::string portName)
        : MidiClockFollower(timeline, unitsPerSecond, std::move(portName), Settings{}) {}

    // One MIDI message at time t; other messages than the clock's are ignored.
    void Feed(const std::uint8_t* bytes, std::size_t size, double t);
    void Feed(std::uint8_t status, double t) { Feed(&status, 1, t); }
    // Time has come to now without a clock: a clock that stopped coming is lost.
    void Tick(double now);

    SyncSnapshot Snapshot() const override { return m_published.Read(); }
    std::optional<SyncRequest> TakeRequest() override { return m_requests.Pop(); }
    std::string StatusText() const override;

  private:
    void OnClock(double t);
    void Fit();
    // A least-squares line through clocks first to last: clock i at
    // t0 + meanY + (i - first - meanX) * slope.
    struct Line {
        double t0 = 0.0;
        double meanX = 0.0;
        double meanY = 0.0;
        double sxx = 0.0;
        double slope = 0.0;
    };
    Line FitClocks(std::int64_t first, std::int64_t last) const;
    void Publish();
    void Request(SyncRequest::Kind kind, double t, double position = 0.0, bool fromPointer = false);

    Settings m_settings;
    std::string m_portName;
    double m_unitsPerSecond;
    SyncSnapshot m_state;

    // The window: clock i (counted from the first clock ever) came at m_times[i % size].
    static constexpr int kMaxWindow = 256;
    std::array<double, kMaxWindow> m_times{};
    std::int64_t m_clocks = 0;       // clocks received
    std::int64_t m_windowFirst = 0;  // the window's first clock
    // The fitted line: clock i at m_lineTime + (i - m_lineClock) * m_clockUnits.
    double m_lineTime = 0.0;
    std::int64_t m_lineClock = -1;
    double m_clockUnits = 0.0;
    int m_offLine = 0;      // clocks in a row off the line; the sign tells the side
    double m_spread = 0.0;  // the clocks' median distance from the line
    static constexpr int kSpreadClocks = 12;  // ... once the window holds this many
    // The last step's clocks against the window: a slope apart by this much (seconds a
    // clock) at least is a new tempo, and the window starts again from the last few.
    static constexpr int kShortClocks = 24;
    static constexpr double kMinSlopeChange = 2e-5;
    static constexpr int kRestartClocks = 8;

    double m_zeroClock = 0.0;      // the clock on which step 0 falls, while rolling
    std::int64_t m_stoppedAt = 0;  // song position in clocks while stopped
    bool m_pointerSet = false;     // a Song Position Pointer came since the last Stop
    double m_lastClock = 0.0;

    Published<SyncSnapshot> m_published;
    RequestQueue m_requests;
};

}  // namespace brevanta::sync
