#pragma once

#include <functional>
#include <memory>
#include <string>

namespace brevanta::sound {

// Plays what a renderer makes through a PulseAudio server (PipeWire's included) as one
// playback stream of interleaved stereo floats, with the buffering asked for, and says when
// each rendered frame will be heard, from the server's own timing of the stream. Runs on a
// thread of libpulse's own, at an audio thread's real-time priority where allowed.
class PulseOutput {
  public:
    struct Options {
        double rate = 48000.0;
        int bufferFrames = 640;  // the stream's target length: what the server keeps queued
        std::string device;      // empty: the server's default sink
        std::string name = "Brevanta";
    };
    struct Hooks {
        // Fills frames (left and right interleaved) with the next sound, which the server will
        // play from steady time heardMs on (in milliseconds since the steady clock's epoch);
        // known is false until the server has said how long its queue is. On the output's
        // thread.
        std::function<void(float* frames, int count, double heardMs, bool known)> render;
        // The server or the stream went away; once, on the output's thread.
        std::function<void(const std::string& why)> lost;
    };

    PulseOutput(Options options, Hooks hooks);
    ~PulseOutput();
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // The rate of the sink that a stream to this device (empty: the default) plays on; 0
    // when the server does not answer. Played at it, the stream is never resampled, which
    // keeps its sound in step with the server's clock.
    static double SinkRate(const std::string& device);

    // Joins the server and starts the stream; false and why when it cannot.
    bool Start(std::string* why);
    // Ends the stream and the thread; the hooks are never called again.
    void Stop();
    // The buffering the server granted, in frames (the asked for until it started).
    int BufferFrames() const { return m_grantedFrames; }

  private:
    struct Pulse;
    Options m_options;
    Hooks m_hooks;
    std::unique_ptr<Pulse> m_pulse;
    int m_grantedFrames = 0;
};

}  // namespace brevanta::sound
