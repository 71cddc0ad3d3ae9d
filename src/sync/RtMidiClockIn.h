#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "MidiClockFollower.h"

class RtMidiIn;

namespace brevanta::sync {

// MIDI clock in from a MIDI input port through RtMidi (an ALSA sequencer port; JACK too,
// though our own JACK input, JackClockIn, has each message's exact frame). The messages'
// times are the steady clock's at the first message, then RtMidi's deltas between them
// (ALSA's own timestamps), so that the callback thread's lateness does not jitter them.
class RtMidiClockIn : public SyncSource {
  public:
    // api: an RtMidi::Api (RtMidi::UNSPECIFIED for the system's first); port: a name, part
    // of one, or a number; empty for the first port.
    RtMidiClockIn(int api, std::string port, MidiClockFollower::Settings settings = {});
    ~RtMidiClockIn() override;
    RtMidiClockIn(const RtMidiClockIn&) = delete;
    RtMidiClockIn& operator=(const RtMidiClockIn&) = delete;

    bool Open(std::string* why);
    void Close();
    // The port's name as RtMidi gives it, once open.
    const std::string& PortName() const { return m_portName; }

    SyncSnapshot Snapshot() const override;
    std::optional<SyncRequest> TakeRequest() override;
    std::string StatusText() const override;

  private:
    void OnMessage(double delta, const unsigned char* bytes, std::size_t size);

    int m_api;
    std::string m_port;
    MidiClockFollower::Settings m_settings;
    std::string m_portName;
    std::unique_ptr<RtMidiIn> m_in;
    std::unique_ptr<MidiClockFollower> m_follower;
    // The follower is fed by RtMidi's thread and ticked by the watch, one at a time.
    std::mutex m_feed;
    bool m_first = true;
    double m_time = 0.0;
    std::atomic<bool> m_closing{false};
    std::thread m_watch;
};

}  // namespace brevanta::sync
