#pragma once

#include <fluidsynth.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct pa_stream;

namespace brevanta::sound {

// Plays a synth through a PulseAudio server (PipeWire's included) as one playback stream of
// interleaved stereo floats, with the buffering asked for, rendering whenever the server asks.
// The server resamples it at a fixed ratio and never holds it back (no prebuffering), so the
// stream's frames keep their place among the sink's. Runs on a thread of libpulse's own, at an
// audio thread's real-time priority where allowed.
class PulseOutput {
  public:
    struct Options {
        double rate = 48000.0;
        int bufferFrames = 640;  // the stream's target length: what the server keeps queued
        std::string device;      // empty: the server's default sink
        std::string name = "Brevanta";
    };
    struct Hooks {
        // The server or the stream went away; once, on the output's thread.
        std::function<void(const std::string& why)> lost;
        // The server found the stream empty: a refill came too late, and the sound due
        // meanwhile was not heard on time. On the output's thread.
        std::function<void()> ranDry;
    };

    PulseOutput(fluid_synth_t* synth, Options options, Hooks hooks);
    ~PulseOutput();
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // How long the server has to answer when it is joined: a server that is there but does
    // not run (stopped, or hung) would keep the caller waiting for ever.
    static constexpr int kAnswerSeconds = 5;
    // Why a server that did not answer in time failed, for messages.
    static std::string NoAnswer();

    // The rate of the sink that a stream to this device (empty: the default) plays on; 0
    // when there is no server, and -1 when one is there but did not answer within
    // kAnswerSeconds. Played at it, the stream is never resampled, which keeps its sound in
    // step with the server's clock.
    static double SinkRate(const std::string& device);

    // Joins the server and starts the stream, waiting at most kAnswerSeconds for the server;
    // false and why when it cannot.
    bool Start(std::string* why);
    // Ends the stream and the thread; the hooks are never called again.
    void Stop();
    // The buffering the server granted, in frames (the asked for until it started).
    int BufferFrames() const { return m_grantedFrames; }
    // The most the server asks for at a time in the ordinary course, in frames.
    int RequestFrames() const { return m_requestFrames; }

  private:
    struct Pulse;
    fluid_synth_t* m_synth;
    Options m_options;
    Hooks m_hooks;
    std::unique_ptr<Pulse> m_pulse;
    int m_grantedFrames = 0;
    int m_requestFrames = 0;
};

}  // namespace brevanta::sound
