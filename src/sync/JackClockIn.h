#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "MidiClockFollower.h"

struct _jack_client;
struct _jack_port;

namespace brevanta::sync {

// MIDI clock in through a JACK MIDI input of our own client: each message comes with the
// frame it was sent at, exactly, so that the follower's line lies on the sender's frames and
// its timeline is the server's (Timeline::JackFrames), the same as a JACK MIDI output's and
// the synth's on JACK.
// A frame of the server's (counted on past the 32-bit wrap; the fraction kept) on the steady
// clock, from the server's own estimate of its cycles' times.
double JackFramesToSteadyNs(_jack_client* client, double frame);

class JackClockIn : public SyncSource {
  public:
    // source: the JACK MIDI output to connect from ("client:port"); empty connects nothing,
    // for the user to connect by hand.
    explicit JackClockIn(std::string source, MidiClockFollower::Settings settings = {});
    ~JackClockIn() override;
    JackClockIn(const JackClockIn&) = delete;
    JackClockIn& operator=(const JackClockIn&) = delete;

    // Joins the running server (never starts one). False with why when it cannot.
    bool Open(std::string* why);
    void Close();
    // Our input's full name ("brevanta-clock-in:clock_in").
    std::string PortName() const;

    SyncSnapshot Snapshot() const override;
    std::optional<SyncRequest> TakeRequest() override;
    std::string StatusText() const override;
    std::optional<double> SteadyNsOf(double t) const override;

  private:
    static int Process(std::uint32_t frames, void* data);
    static void Shutdown(void* data);

    std::string m_source;
    MidiClockFollower::Settings m_settings;
    _jack_client* m_client = nullptr;
    _jack_port* m_port = nullptr;
    std::unique_ptr<MidiClockFollower> m_follower;
    // The server's 32-bit frame time, counted on past its wrap (a day at 48 kHz).
    std::uint32_t m_lastFrame = 0;
    std::int64_t m_frameHigh = 0;
    // Once the server is gone its process thread runs no more, and this one says the clock
    // is lost.
    std::atomic<bool> m_gone{false};
    std::atomic<bool> m_closing{false};
    std::thread m_watch;
};

}  // namespace brevanta::sync
