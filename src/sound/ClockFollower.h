#pragma once

#include <array>
#include <atomic>

namespace brevanta::sound {

// Keeps a sound device's clock (the synth's sample clock, which the server's demand drives)
// in step with the steady clock that playback's deadlines are on.
//
// Each observation is how far the device's clock reads ahead of the steady clock at a moment
// when the device renders. A driver renders in bursts whenever the server asks for sound, so
// that distance rises and falls by as much as the server buffers; its upper bound, reached
// when the server's buffer is full, is the fixed distance that notes are placed by. A server
// on the system clock (a null sink, a dummy driver) keeps the band still, and nothing moves.
// A sound card whose sample clock runs apart from the steady clock moves the whole band
// slowly: a move of its top and its bottom beyond a margin that lasts several windows is
// followed a little at a time, and a large one (a stream that started again later) at once.
// A move of one edge alone (the server held more sound for a while, the renderer ran late
// under load) is never followed.
class ClockFollower {
  public:
    struct Settings {
        double settleWindowMs = 100.0;  // at first: windows this long, until two agree
        double windowMs = 500.0;        // the band is measured over windows this long
        double beyondMs = 0.3;          // a window whose band lies this far off has moved
        int lastingWindows = 6;         // ... when it lasts this many windows in the same direction
        double slewMs = 0.25;           // how far one window follows a small move
        double jumpMs = 5.0;            // a move this large is followed whole ...
        int jumpWindows = 6;            // ... when it lasts this many windows

        // For a device that says when each frame it takes will be heard (PulseAudio's timing
        // reports) rather than being seen as it renders: its band is a fraction of a
        // millisecond wide, so a smaller move is a real one and is followed sooner, in
        // shorter windows, as fast as 500 ppm.
        static Settings Precise() {
            Settings s;
            s.windowMs = 250.0;
            s.beyondMs = 0.2;
            s.lastingWindows = 2;
            s.slewMs = 0.125;
            s.jumpWindows = 2;
            return s;
        }

        // For a driver that the server runs a cycle at a time (JACK): a render cannot come
        // late there without the server giving up the cycle, and a cycle given up is never
        // made good, so the whole band dropping by a jump is a loss to follow in the first window
        // that shows it, not a render running late for a while. A cycle of 64 frames is over a
        // millisecond below 64 kHz, so a jump is a millisecond: no clock difference moves the
        // band that far in a window. Shorter windows, so that it shows sooner; a small move is
        // followed as before (after 3 s, at up to 500 ppm).
        static Settings ServerCycles() {
            Settings s;
            s.windowMs = 250.0;
            s.lastingWindows = 12;
            s.slewMs = 0.125;
            s.jumpMs = 1.0;
            s.jumpWindows = 1;
            return s;
        }
    };
    ClockFollower() = default;
    explicit ClockFollower(Settings settings) : m_settings(settings) {}

    // At steady time nowMs the device's clock read ahead by this much (device time minus
    // steady time, in milliseconds). From the device's own thread.
    void Observe(double nowMs, double ahead);
    // The distance to place notes by: device time = steady time + Offset(). From any thread.
    double Offset() const { return m_offset.load(std::memory_order_acquire); }
    // The device started again (its driver was made anew): the offset is found afresh from
    // the next observation on. From any thread.
    void Restart() { m_restart.store(true, std::memory_order_release); }
    // How the device is watched from now on. Before it is observed, or from its thread.
    void Use(Settings settings) { m_settings = settings; }
    // Whether anything was observed yet.
    bool Started() const { return m_started.load(std::memory_order_acquire); }
    // Whether the device's first moments are over, so that the offset holds still.
    bool Settled() const { return m_settled.load(std::memory_order_acquire); }

  private:
    Settings m_settings;
    std::atomic<double> m_offset{0.0};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_settled{false};
    std::atomic<bool> m_restart{false};
    // The device thread's own state.
    double m_settleHigh = 0.0;
    double m_low = 0.0;               // the band's bottom where the offset was last set
    static constexpr int kParts = 5;  // a window's bottom is judged in this many parts
    void StartWindow(double nowMs, double ahead);
    std::array<double, kParts> m_partLows{};
    double m_windowStartMs = 0.0;
    double m_windowHigh = 0.0;
    int m_lasting = 0;  // windows in a row beyond the margin; the sign gives the direction
};

}  // namespace brevanta::sound
