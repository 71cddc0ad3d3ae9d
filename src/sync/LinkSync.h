#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "SyncSource.h"

namespace brevanta::sync {

// Joins an Ableton Link session: its tempo (a Link beat is one step) and its phase, with the
// quantum our beats per bar, so that bar lines of all peers coincide; its start and stop
// when start/stop sync is on. Our tempo changes are proposed to the session.
//
// The phase line is on Link's clock (Timeline::LinkMicroseconds). Its steps keep bar lines
// at multiples of the quantum; while the session plays, step 0 is the first bar line at or
// after the moment it started.
class LinkSync : public SyncSource {
  public:
    LinkSync(double periodNs, int beatsPerBar, bool startStopSync);
    ~LinkSync() override;
    LinkSync(const LinkSync&) = delete;
    LinkSync& operator=(const LinkSync&) = delete;

    void Enable(bool enable);

    SyncSnapshot Snapshot() const override;
    std::optional<SyncRequest> TakeRequest() override;
    std::string StatusText() const override;
    // Proposes a new tempo to the session (and takes the bar as the quantum); the same
    // tempo again proposes nothing, so that the session's own stays.
    void SetOwnTempo(double periodNs, int beatsPerBar) override;
    // Our Play and Stop, for the session when start/stop sync is on: a start falls on the
    // next bar line of the session.
    void ProposePlaying(bool playing);
    // Link's clock now, in microseconds.
    double Now() const;
    // A time of Link's clock on the steady clock (nanoseconds since its epoch). Link's clock
    // is the system's raw monotonic clock, which the steady clock's slewing parts from by a
    // few parts per million: mapped by both read now, good for times near now.
    double ToSteadyNs(double linkMicros) const;
    std::optional<double> SteadyNsOf(double t) const override { return ToSteadyNs(t); }

  private:
    struct Session;
    void OnPlaying(bool playing);
    void OnPeers(std::size_t peers);
    void Push(SyncRequest::Kind kind, double time, double position = 0.0);

    std::unique_ptr<Session> m_session;
    std::atomic<int> m_quantum;
    std::atomic<double> m_proposedBpm;
    std::atomic<double> m_origin{0.0};  // the beat of step 0 while playing
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_lost{false};
    std::atomic<bool> m_hadPeers{false};
    std::mutex m_play;  // Link's thread and ours both see a start or a stop
    std::mutex m_push;  // ... and push requests
    RequestQueue m_requests;
};

}  // namespace brevanta::sync
