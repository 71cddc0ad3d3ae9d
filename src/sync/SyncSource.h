#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

namespace brevanta::sync {

// The timeline a source's times are on.
enum class Timeline {
    JackFrames,         // a JACK server's frame time (jack_last_frame_time + offset)
    SteadyNanoseconds,  // std::chrono::steady_clock's nanoseconds since its epoch
    LinkMicroseconds,   // Link's own clock (the system's monotonic raw clock), microseconds
};

// Where the source puts the steps: step StepAt(t) falls at time t of its timeline, a
// straight line through (time, step) rising by one step every unitsPerStep. One step is one
// beat: 24 MIDI clocks, one JACK BBT beat, one Link beat.
struct PhaseLine {
    double time = 0.0;
    double step = 0.0;
    double unitsPerStep = 0.0;  // 0: no tempo known yet

    double StepAt(double t) const { return step + (t - time) / unitsPerStep; }
    double TimeOfStep(double s) const { return time + (s - step) * unitsPerStep; }
};

// What a source says about itself now.
struct SyncSnapshot {
    bool present = false;  // clock arriving, transport reachable, Link enabled
    bool lost = false;     // was present and went away: the music runs on at the last tempo
    bool rolling = false;  // the source's transport plays
    int peers = 0;         // Link only
    Timeline timeline = Timeline::SteadyNanoseconds;
    double unitsPerSecond = 1e9;
    PhaseLine phase;

    bool HasTempo() const { return phase.unitsPerStep > 0.0; }
    // The step period the source asks for; 0 while it has not said.
    double PeriodNs() const { return HasTempo() ? phase.unitsPerStep / unitsPerSecond * 1e9 : 0.0; }
    double Bpm() const { return HasTempo() ? 60e9 / PeriodNs() : 0.0; }
};

// What the source asks playback to do. Steps count from the beginning of a play: step 0 is
// its first column, and step n sounds at the snapshot's phase.TimeOfStep(n).
struct SyncRequest {
    enum Kind : std::uint8_t {
        Start,     // play from the beginning: step 0 at phase.TimeOfStep(0)
        Stop,      // as the Stop button
        Continue,  // play on from step `position` (a real number: SPP has quarter steps)
        Lost,      // the source went away: stop following, play on at the last tempo
        Found,     // the source is back
    };
    Kind kind = Start;
    double position = 0.0;  // Continue: the step to play from
    // Continue: the source named the position (Song Position Pointer, a relocate); otherwise
    // it is where the source's own count stopped, which is where Pause left playback that
    // followed it.
    bool fromPointer = false;
    double time = 0.0;  // on the source's timeline, when it was asked
};

// Playback follows one of these. Snapshot, TakeRequest and StatusText may be called from any
// thread; requests are taken by one thread.
class SyncSource {
  public:
    virtual ~SyncSource() = default;
    virtual SyncSnapshot Snapshot() const = 0;
    virtual std::optional<SyncRequest> TakeRequest() = 0;
    // A line for the window's status bar.
    virtual std::string StatusText() const = 0;
    // A time of the source's timeline on the steady clock (nanoseconds since its epoch), good
    // for times near now; none where the source cannot say.
    virtual std::optional<double> SteadyNsOf(double t) const {
        static_cast<void>(t);
        return std::nullopt;
    }
    // Our own tempo, where the source takes one (a timebase master, a Link session) or needs
    // one (a transport without a tempo of its own): a step of this many nanoseconds and the
    // pattern's beats per bar.
    virtual void SetOwnTempo(double periodNs, int beatsPerBar) {
        static_cast<void>(periodNs);
        static_cast<void>(beatsPerBar);
    }
};

// "running on at 120.0 BPM"
std::string RunningOnText(double bpm);

// A value written by one thread and read by any, without locks: the writer never waits, so it
// may be a JACK process callback. A reader retries while a write is under way.
template <typename T>
class Published {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    void Write(const T& value) {
        const unsigned seq = m_seq.load(std::memory_order_relaxed);
        m_seq.store(seq + 1, std::memory_order_relaxed);
        Store(value);
        m_seq.store(seq + 2, std::memory_order_release);
    }
    T Read() const {
        for (;;) {
            const unsigned before = m_seq.load(std::memory_order_acquire);
            if (before & 1u) {
                continue;
            }
            T value = Load();
            if (m_seq.load(std::memory_order_relaxed) == before) {
                return value;
            }
        }
    }

  private:
    // Word by word through atomics, so that a read racing a write is no data race. A word
    // stored (release) after the odd count is seen (acquire) only with that count or a later
    // one, so a reader that saw any word of a write sees the count change.
    static constexpr std::size_t kWords = (sizeof(T) + sizeof(std::uint64_t) - 1) / 8;
    void Store(const T& value) {
        std::uint64_t words[kWords] = {};
        std::memcpy(words, &value, sizeof(T));
        for (std::size_t i = 0; i < kWords; ++i) {
            m_words[i].store(words[i], std::memory_order_release);
        }
    }
    T Load() const {
        std::uint64_t words[kWords];
        for (std::size_t i = 0; i < kWords; ++i) {
            words[i] = m_words[i].load(std::memory_order_acquire);
        }
        T value;
        std::memcpy(&value, words, sizeof(T));
        return value;
    }
    std::atomic<unsigned> m_seq{0};
    std::atomic<std::uint64_t> m_words[kWords]{};
};

// Requests from one thread to another, without locks; the oldest are kept when it is full.
class RequestQueue {
  public:
    bool Push(const SyncRequest& request) {
        const unsigned head = m_head.load(std::memory_order_relaxed);
        if (head - m_tail.load(std::memory_order_acquire) == kSize) {
            return false;
        }
        m_slots[head % kSize].Write(request);
        m_head.store(head + 1, std::memory_order_release);
        return true;
    }
    std::optional<SyncRequest> Pop() {
        const unsigned tail = m_tail.load(std::memory_order_relaxed);
        if (tail == m_head.load(std::memory_order_acquire)) {
            return std::nullopt;
        }
        SyncRequest request = m_slots[tail % kSize].Read();
        m_tail.store(tail + 1, std::memory_order_release);
        return request;
    }

  private:
    static constexpr unsigned kSize = 64;
    Published<SyncRequest> m_slots[kSize];
    std::atomic<unsigned> m_head{0};
    std::atomic<unsigned> m_tail{0};
};

}  // namespace brevanta::sync
