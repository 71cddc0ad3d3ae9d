#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct _jack_client;
struct _jack_port;

namespace brevanta::sync {

// The tests' JACK MIDI sender: plays a list of messages, each at its frame exactly, from a
// JACK client of its own, as a DAW or a hardware sequencer's JACK bridge would.
class JackClockSender {
  public:
    struct Event {
        std::int64_t frame;
        std::vector<std::uint8_t> bytes;
    };

    JackClockSender() = default;
    ~JackClockSender();
    JackClockSender(const JackClockSender&) = delete;
    JackClockSender& operator=(const JackClockSender&) = delete;

    bool Open(std::string* why);
    std::string PortName() const;
    int Rate() const { return m_rate; }
    // The server's frame time now (the next cycle's first frame, about).
    std::int64_t Now() const;
    // Plays these (in frame order) from now on; once armed, the list is the callback's.
    void Play(std::vector<Event> events);
    // Events that came too late for their frame (sent at the start of a later cycle).
    int Late() const { return m_late.load(); }
    bool Done() const { return m_next.load() >= m_events.size() && m_armed.load(); }

  private:
    static int Process(std::uint32_t frames, void* data);

    _jack_client* m_client = nullptr;
    _jack_port* m_port = nullptr;
    int m_rate = 0;
    std::vector<Event> m_events;
    std::atomic<bool> m_armed{false};
    std::atomic<std::size_t> m_next{0};
    std::atomic<int> m_late{0};
};

// Clocks from firstFrame on at this tempo (and later at another), each moved by up to jitterFrames
// either way (evenly spread, the same each run), with the messages given placed before clock `at`.
struct ClockPlan {
    double bpm = 120;
    double jitterFrames = 0;
    int clocks = 0;
    struct Insert {
        int beforeClock;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Insert> inserts;
    // From clock `from` on, at this tempo (0: none).
    int laterFrom = 0;
    double laterBpm = 0;
};
// The events, and where each clock would have come without jitter.
std::vector<JackClockSender::Event> MakeClocks(const ClockPlan& plan, std::int64_t firstFrame,
                                               int rate, std::vector<double>* ideal);

}  // namespace brevanta::sync
