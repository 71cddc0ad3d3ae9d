#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "TransportFollower.h"

struct _jack_client;

namespace brevanta::sync {

// Follows a JACK server's transport from a client of our own: its rolling state and position
// each cycle (jack_transport_query), the tempo from the timebase master's bars and beats.
// Optionally we are the timebase master: our tempo and beats per bar go to everyone.
class JackTransport : public SyncSource {
  public:
    explicit JackTransport(bool beMaster = false) : m_beMaster(beMaster) {}
    ~JackTransport() override;
    JackTransport(const JackTransport&) = delete;
    JackTransport& operator=(const JackTransport&) = delete;

    // Joins the running server (never starts one). False with why when it cannot, and when
    // we are to be the master and another client is.
    bool Open(std::string* why);
    void Close();

    SyncSnapshot Snapshot() const override { return m_follower.Snapshot(); }
    std::optional<SyncRequest> TakeRequest() override { return m_follower.TakeRequest(); }
    std::string StatusText() const override;
    void SetOwnTempo(double periodNs, int beatsPerBar) override;
    std::optional<double> SteadyNsOf(double t) const override;

    static constexpr double kTicksPerBeat = 1920.0;

  private:
    static int Process(std::uint32_t frames, void* data);
    static void Timebase(int state, std::uint32_t frames, void* pos, int newPos, void* data);
    static void Shutdown(void* data);

    bool m_beMaster;
    _jack_client* m_client = nullptr;
    TransportFollower m_follower;
    std::atomic<double> m_periodNs{500e6};
    std::atomic<int> m_beatsPerBar{4};
    std::uint32_t m_lastFrame = 0;
    std::int64_t m_frameHigh = 0;
    std::atomic<bool> m_gone{false};
    std::atomic<bool> m_closing{false};
    std::thread m_watch;
};

}  // namespace brevanta::sync
