#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AudioDrivers.h"
#include "DeviceLogging.h"
#include "FrameClock.h"
#include "MidiSink.h"
#include "ServerWatch.h"
#include "Soundfont.h"
#include "Synth.h"

namespace brevanta::sound {

// The built-in synth's options: the synth's own, and the live output's.
struct SynthOptions : OfflineSynthOptions {
    std::string audioDriver;  // empty: FluidSynth's default, then the fallbacks
    // Tried in order when no audio driver is named; empty: AudioDriverOrder()'s.
    std::vector<std::string> audioDrivers;
    std::string audioDevice;  // empty: the driver's default device
    // The file driver's output; empty: kDefaultAudioFile in the current folder, only when no
    // such file exists (a file nobody named is never written over).
    std::string audioFile;
    // A file the file driver must never write over (the pattern played); empty for none.
    std::string keep;
    bool offline = false;    // no audio driver: the owner pulls the samples with Render
    bool checkOnly = false;  // opened only to see whether it can play: writes no file
    // Live only: audio buffering asked of the driver, in milliseconds of 64-frame periods;
    // a driver that refuses it gets twice as much, then FluidSynth's default (16 periods).
    // 0: FluidSynth's default at once.
    int bufferMs = kDefaultBufferMs;
    // Live only: how far ahead of the synth's stream the steps run, at the least: a step
    // whose thread wakes late by up to this much still sounds on its frame. More where the
    // driver takes the sound in larger pieces.
    int scheduleLatencyMs = kDefaultScheduleLatencyMs;

    static constexpr const char* kDefaultAudioFile = "fluidsynth.wav";
    static constexpr int kDefaultScheduleLatencyMs = 10;
};

// The synth's rate for live playback where the audio system resamples: a 64-frame block lasts
// exactly one millisecond, the sequencer's tick, so every scheduled note starts on its sample.
inline constexpr double kExactBlockRate = 64000.0;

// The periods of 64 frames that make about bufferMs at this rate (at least 2), and the
// latency in milliseconds that they imply.
int BufferPeriods(int bufferMs, double sampleRate);
double BufferLatencyMs(int periods, double sampleRate);

// The sequencer tick at which a note due at `dueMs` (on the sequencer's time line) starts on
// the synth block nearest it. The sequencer gives out an event at the first block whose start,
// in whole milliseconds, is at or past the event's tick; so a rounded tick alone would start
// the note up to a block late, and where a block is not a whole millisecond the notes would
// wander over a block and a half.
unsigned int NearestBlockTick(double dueMs, double sampleRate);

// The built-in synth: FluidSynth with a General MIDI soundfont. Channel 10 (9 counted from 0)
// plays the soundfont's percussion bank.
class FluidSynthSink : public MidiSink {
  public:
    explicit FluidSynthSink(SynthOptions options, Reporter report = {});
    ~FluidSynthSink() override;
    FluidSynthSink(const FluidSynthSink&) = delete;
    FluidSynthSink& operator=(const FluidSynthSink&) = delete;

    // No soundfont or no audio output: 68; audio device busy: 4; anything else: 1. When
    // every driver tried fails, the code is the first one's and the reason names them all.
    int Open() override;
    void Send(std::uint32_t message) override;
    void Close() override;
    bool ServerLost() const override { return m_serverWatch.IsLost(); }
    // The file audio driver could not write its file: playback stops, and the part written
    // is removed when the synth closes.
    std::string Failure() const override;
    // The driver, its rate and buffering; or why nothing sounds.
    SinkStatus Status() const override;
    // Live: the notes that follow start at the frame of the synth's stream that this time
    // falls on (see Clock), the lead later.
    void StepTime(std::chrono::steady_clock::time_point ideal) override;
    // Live: the synth's stream, whose frames the steps' times fall on.
    StepClock* Clock() override;
    std::chrono::microseconds Latency() const override;
    // Live: waits until the scheduled notes have sounded out and the server has played them.
    void Drain() override;

    // Offline only: renders the next frames of the two channels; silence when not open.
    void Render(float* left, float* right, int frames);
    // The same into one buffer, left and right interleaved.
    void RenderInterleaved(float* frames, int count);

    bool IsOpen() const;
    // Voices still sounding; 0 when not open.
    int ActiveVoiceCount() const;
    // The rate the synth runs at (live: kExactBlockRate where the audio system takes it).
    double SampleRate() const { return m_rate; }
    // Live: the periods of 64 frames the driver was opened with.
    int BufferPeriods() const { return m_periods; }
    // Live, through PulseAudio or JACK: how often the server found the synth's stream empty
    // since it was made (a refill came too late, a JACK cycle was given up: the machine ran
    // the synth's thread, or the server's, late), so that sound due then was not heard.
    int TimesRanDry() const { return m_ranDry.load(std::memory_order_relaxed); }
    // What Open chose, or the first driver it tried, for reports.
    const SoundfontChoice& Soundfont() const { return m_soundfont; }
    const std::string& AudioDriver() const { return m_driverName; }
    // Why the last Open failed, or empty.
    const std::string& LastError() const { return m_lastError; }

  private:
    struct Fluid;
    int Fail(int code, const std::string& reason);
    // Starts the named driver on the synth; the code and reason when it cannot.
    int StartDriver(Fluid& fluid, const std::string& driver, std::string& reason);
    // PulseAudio's and JACK's drivers are outputs of our own.
    int StartPulse(Fluid& fluid, std::string& reason);
    int StartJack(Fluid& fluid, std::string& reason);
    // Makes the settings and the synth at this rate and loads the soundfont; 0 or a failure.
    int MakeSynth(Fluid& fluid, double rate);
    // Live: listens for the audio driver's errors and, under JACK, for the server's end; the
    // watch's thread joins a lost server again.
    void WatchServer();
    void StopWatchingServer();
    // Live: waits until the synth's stream has begun, so that the steps go by its frames.
    void WaitForClock();
    // The watch's thread: the audio driver again, for the same synth; true when it plays.
    bool Reconnect();
    // Says once that the server went away and wakes the watch.
    void LoseServer(const std::string& why);
    // The file driver's write failed: a failure of the file, not a server to wait for.
    void FailAudioFile(const std::string& why);
    // What the running driver took, for Status.
    void NotePlaying();

    SynthOptions m_options;
    Reporter m_report;
    std::unique_ptr<Fluid> m_fluid;
    SoundfontChoice m_soundfont;
    std::string m_driverName;
    bool m_automatic = false;  // no driver named: the one that runs was found
    std::string m_lastError;
    bool m_fileError = false;  // m_lastError is about the file driver's file
    std::string m_audioFile;   // the file driver's file, once it has been opened
    bool m_madeAudioFile = false;
    std::string m_failure;  // under m_statusMutex
    double m_rate = 0.0;
    int m_periods = 0;
    int m_leadMs = 0;  // how far ahead of the stream the steps' notes are placed
    // The synth's stream in ticks (one a millisecond of its sound); outlives every driver.
    FrameClock m_frameClock{1000};
    // The deadline of the step being sent (unset outside steps), the last step's, and the
    // sequencer tick of the last note scheduled.
    std::chrono::steady_clock::time_point m_stepTime{};
    std::chrono::steady_clock::time_point m_lastStep{};
    unsigned int m_lastDue = 0;
    int m_driverWatch = 0;
    ServerWatch m_serverWatch;
    std::atomic<bool> m_watching{false};  // m_serverWatch runs, for the output's thread
    // Joined again: the next step starts a new run (a new play tries a lost server at once).
    std::atomic<bool> m_resync{false};
    std::atomic<int> m_ranDry{0};
    std::atomic<long long> m_latencyUs{0};
    mutable std::mutex m_statusMutex;
    SinkStatus m_playing;  // under m_statusMutex
};

}  // namespace brevanta::sound
