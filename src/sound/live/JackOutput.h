#pragma once

#include <fluidsynth.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FrameClock.h"

namespace brevanta::sound {

// Plays a synth into a JACK server as a client of our own with two outputs, joined to the
// server's playback ports. The synth runs at its own rate (a 64-frame block a millisecond at
// 64 kHz, so that notes start on their frame), resampled at a fixed ratio to the server's; a
// cycle the server gave up is rendered and dropped, so that the synth's frames stay the
// server's frames. Runs in JACK's process callback.
class JackOutput {
  public:
    struct Hooks {
        // The server shut down or dropped the client; once, on libjack's thread.
        std::function<void(const std::string& why)> lost;
        // The server gave up cycles of ours; on the process thread.
        std::function<void()> ranDry;
        // So many that the stream's frames no longer keep their place among the server's;
        // on the process thread.
        std::function<void()> restarted;
    };

    // With a clock, the output tells it at each cycle where the server's playback stands, in
    // the ticks of the synth's sequencer (a millisecond of sound each).
    JackOutput(fluid_synth_t* synth, double synthRate, Hooks hooks,
               fluid_sequencer_t* sequencer = nullptr, FrameClock* clock = nullptr);
    ~JackOutput();
    JackOutput(const JackOutput&) = delete;
    JackOutput& operator=(const JackOutput&) = delete;

    // Joins the default server (never started for the asking) and starts playing; false and
    // why when it cannot.
    bool Start(std::string* why);
    // Leaves the server; the hooks are never called again.
    void Stop();
    int Rate() const { return m_rate; }
    int PeriodFrames() const { return m_period; }

  private:
    struct Jack;
    static int Process(unsigned int frames, void* data);
    static void Shutdown(void* data);
    static std::size_t Input(void* data, const void** block, std::size_t asked);
    // The next frames of the two outputs, through the resampler where the rates differ.
    void Render(float* left, float* right, std::size_t frames);

    // Tells the clock where the server's playback stands, at the start of a cycle.
    void KeepTime(std::int64_t served);

    fluid_synth_t* m_synth;
    double m_synthRate;
    Hooks m_hooks;
    fluid_sequencer_t* m_sequencer;
    FrameClock* m_clock;
    std::unique_ptr<Jack> m_jack;
    int m_rate = 0;
    int m_period = 0;
};

}  // namespace brevanta::sound
