#pragma once

#include <chrono>

namespace brevanta::sound {

// Keeps a device's clock (a synth's sample clock, a JACK server's frames) in step with the
// steady clock that playback's deadlines are on. At the start of a run the distance between
// the two is fixed; the place it settles at over the first window of steps is the reference,
// and only a move away from that reference that lasts a whole window, beyond a margin, is
// followed, a small amount at a time: the rate difference of a real sound card.
// A device on the system clock (a null sink, a dummy driver) never moves it, so the notes
// keep the grid exactly; its short delays (rendering in bursts, a busy moment) are ignored.
class ClockFollower {
  public:
    struct Settings {
        int windowSteps = 64;
        double beyond = 4.0;  // in the device's units
        double step = 0.5;    // how far one correction moves the offset
        // Over the first window, keep the highest distance seen: a synth whose server takes
        // its sound in bursts runs ahead by up to a burst, and a note placed before the
        // synth's own time would sound late.
        bool settleOnHighest = false;
    };
    ClockFollower() = default;
    explicit ClockFollower(Settings settings) : m_settings(settings) {}

    // The distance to use for the step due at ideal, given what the device's clock says now
    // (observed: the device's time minus the steady time, in the device's units). A step
    // that does not follow the one before within a second starts a new run.
    double Follow(std::chrono::steady_clock::time_point ideal, double observed);
    void Reset() { m_last = {}; }

  private:
    Settings m_settings;
    std::chrono::steady_clock::time_point m_last{};
    double m_start = 0.0;      // the distance at the run's first step
    double m_reference = 0.0;  // where it settled over the first window
    double m_followed = 0.0;   // how far it has moved since
    bool m_haveReference = false;
    double m_low = 0.0;
    double m_high = 0.0;
    int m_steps = 0;
};

}  // namespace brevanta::sound
