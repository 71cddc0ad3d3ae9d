#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct _jack_client;
struct _jack_port;
struct pa_simple;

namespace brevanta::testbed {

// One MIDI event as it reached the server, at its frame on the server's clock.
struct CapturedMidi {
    std::int64_t frame = 0;
    std::vector<std::uint8_t> bytes;
};

// One read of a recording: the frames recorded when it returned, and when that was on the
// steady clock.
struct CaptureRead {
    std::int64_t frames = 0;
    std::int64_t steadyNs = 0;
};

// Where a recording's frames lay on the steady clock: frame i at firstNs + i * frameNs, until
// the first loss.
struct SourceClock {
    double firstNs = 0.0;
    double frameNs = 0.0;
    // Stretches of frames that never reached the recording (a server that gave up cycles), and
    // how long they lasted on the steady clock in all.
    int losses = 0;
    double lostNs = 0.0;
    // How much faster the source's sample clock ran than the steady clock.
    double Ppm(int rate) const { return frameNs > 0 ? (1e9 / rate / frameNs - 1.0) * 1e6 : 0.0; }
};

// The source's clock from when its reads returned. A read never returns before its last
// frame was there, so each read bounds that frame's time from above; the line kept lies below
// every bound and touches the earliest ones near the start and end of each stretch recorded
// without a loss. A sound server's clock need not be the steady clock (a sink that counts its
// time in whole microseconds gains on it), so its rate is found the same way, from the
// stretches of two seconds or more; without one it is the nominal rate.
//
// A loss shows as the bounds' floor stepping up by more than a millisecond from the half second
// before a read to the half second after it: frames the source played never came, so those
// after came later than their count says. A clock that parts from the steady one by under
// 1000 ppm never steps that far.
SourceClock FitSourceClock(const std::vector<CaptureRead>& reads, int rate);

// Where the clock's line lies near this frame: below the bounds of the reads within a second
// of it, in its own stretch. A server's clock need not keep one rate either (a sink's gain
// depends on how it cuts its sound into chunks), and over a minute the line through the ends
// strays from it by up to a millisecond.
double LocalFirstNs(const std::vector<CaptureRead>& reads, const SourceClock& clock,
                    std::int64_t frame, int rate);

// A JACK client that records what reaches it: the audio of the ports connected to its
// input (mono, the first channel) and the MIDI events sent to its MIDI input, each with its
// frame. Everything is kept in room made before the server runs the client.
class JackCapture {
  public:
    explicit JackCapture(double maxSeconds = 120.0);
    ~JackCapture();
    JackCapture(const JackCapture&) = delete;
    JackCapture& operator=(const JackCapture&) = delete;

    bool Open(std::string* error);
    void Close();

    // The full name of the MIDI input, for a program's "port:NAME".
    std::string MidiPortName() const;
    // Connects the first audio output of the client whose name starts with this to the
    // audio input, waiting for it up to the timeout; false when none came.
    bool ConnectAudioFrom(const std::string& clientPrefix, int timeoutMs);
    // Whether a client whose name starts with this has an audio output now.
    bool HasAudioFrom(const std::string& clientPrefix) const;

    int Rate() const { return m_rate; }
    int Period() const { return m_period; }
    // The server's xruns (a client, or the server, late for a cycle) while this client ran.
    int Xruns() const { return m_xruns.load(); }
    std::vector<CapturedMidi> Midi() const;
    // Waits until the server has run this client for this many periods in a row, up to the
    // timeout: a server that has just started may stall its first cycles on a busy machine.
    bool WaitForSteadyCycles(int periods, int timeoutMs) const;
    // The first frames of the periods the server ran without this client (null cycles while
    // clients come and go; a cycle given up on a busy machine): what reached the server then
    // was not recorded. The first 64.
    std::vector<std::int64_t> MissedCycles() const;
    // The audio recorded so far and the server frame of its first sample.
    std::vector<float> Audio(std::int64_t* firstFrame) const;
    // The same laid out on the server's frames: sample i is frame firstFrame + i, and the
    // cycles the server ran without this client are silence, their frames [first, end)
    // relative to firstFrame in *unrecorded (the frame time's 32 bits wrapping over). After a
    // leap of the server's frame counter (backwards, or more than 10 s on) nothing more is
    // laid out.
    std::vector<float> FrameAudio(
        std::int64_t* firstFrame,
        std::vector<std::pair<std::int64_t, std::int64_t>>* unrecorded) const;
    // The server's frames' clock as the periods it ran show it (FitSourceClock).
    SourceClock Clock() const;
    // When the recording's sample at this index reached the server, on the steady clock
    // (on that clock, near the sample: LocalFirstNs); the epoch before the first period was
    // recorded.
    std::chrono::steady_clock::time_point SampleTime(std::int64_t index) const;

  private:
    static int Process(std::uint32_t frames, void* data);
    struct MidiSlot {
        std::int64_t frame;
        std::uint8_t size;
        std::uint8_t bytes[3];
    };

    _jack_client* m_client = nullptr;
    _jack_port* m_audioIn = nullptr;
    _jack_port* m_midiIn = nullptr;
    std::string m_name;
    int m_rate = 0;
    int m_period = 0;
    double m_maxSeconds;
    std::vector<float> m_audio;
    std::atomic<std::size_t> m_audioCount{0};
    std::atomic<std::int64_t> m_firstFrame{-1};
    // Each period's first recorded sample and when the server ran the period.
    std::vector<CaptureRead> m_periods;
    std::vector<std::int64_t> m_periodFrames;  // the server frame of each period's start
    std::atomic<std::size_t> m_periodCount{0};
    std::vector<MidiSlot> m_midi;
    std::atomic<std::size_t> m_midiCount{0};
    std::atomic<int> m_xruns{0};
    std::int64_t m_nextFrame = -1;       // the process callback's
    std::atomic<int> m_steadyCycles{0};  // run in a row, each on time
    std::array<std::int64_t, 64> m_missed{};
    std::atomic<std::size_t> m_missedCount{0};
};

// Records a PulseAudio (or PipeWire-Pulse) source, such as a null sink's monitor, as mono
// floats on a thread of its own.
class PulseCapture {
  public:
    PulseCapture() = default;
    ~PulseCapture();
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    bool Open(const std::string& source, int rate, std::string* error);
    void Close();
    std::vector<float> Audio() const;
    // When the recording's sample at this index reached the source, on the steady clock, by
    // the source's own clock as its reads show it (FitSourceClock, LocalFirstNs).
    std::chrono::steady_clock::time_point SampleTime(std::int64_t index) const;
    // That clock.
    SourceClock Clock() const;
    int Rate() const { return m_rate; }

  private:
    pa_simple* m_stream = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::vector<float> m_audio;
    std::atomic<std::size_t> m_count{0};
    int m_rate = 0;
    std::vector<CaptureRead> m_reads;  // room made before the recording starts
    std::atomic<std::size_t> m_readCount{0};
};

// The frames of the events whose status byte is this one, in the order they came.
std::vector<std::int64_t> MidiFrames(const std::vector<CapturedMidi>& events, std::uint8_t status);

// The frames at which sound starts after at least gapFrames of quiet: onsets of notes that
// are far enough apart.
std::vector<std::int64_t> FindOnsets(const std::vector<float>& audio, float threshold,
                                     int gapFrames);

// How far each of the times (in frames) lies from the grid that starts at the first one and
// steps by stepFrames, in frames; onsets that fall between steps keep the nearest step.
std::vector<double> GridErrors(const std::vector<std::int64_t>& times, double stepFrames);

// The same against the grid that fits the times best (least squares): its step is the
// server's own when its clock runs off the nominal rate (a dummy driver's period is whole
// microseconds, so its frames run a little fast). Each time keeps the nearest nominal step;
// the fitted step goes to *fittedStep when given.
std::vector<double> FittedGridErrors(const std::vector<std::int64_t>& times, double stepFrames,
                                     double* fittedStep = nullptr);

// Waits until some client has connected from (or to) this JACK port; false after the limit.
bool WaitForJackConnection(const std::string& port, std::chrono::seconds limit);

}  // namespace brevanta::testbed
