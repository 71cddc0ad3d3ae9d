/*
 * Takes part in a Link session and presents it as a sync source. Link's callbacks for playing and
 * peers become requests in a queue that the caller empties with TakeRequest, while Snapshot reads
 * tempo and beat straight from the session. Tempo and start or stop go the other way by capturing
 * the session's state, changing it and committing it. Times are microseconds of Link's clock,
 * which ToSteadyNs converts.
 */
#include "LinkSync.h"

#include <ableton/Link.hpp>

#include <chrono>
#include <cmath>

namespace brevanta::sync {

// Defined here so that Link's header is needed in this file alone.
struct LinkSync::Session {
    explicit Session(double bpm) : link(bpm) {}
    ableton::Link link;
};

namespace {
double Bpm(double periodNs) {
    return 60e9 / periodNs;
}
}  // namespace

LinkSync::LinkSync(double periodNs, int beatsPerBar, bool startStopSync)
    : m_session(std::make_unique<Session>(Bpm(periodNs))),
      m_quantum(beatsPerBar),
      m_proposedBpm(Bpm(periodNs)) {
    // Link starts disabled, so the callbacks are in place before Enable(true) joins a session.
    ableton::Link& link = m_session->link;
    link.enableStartStopSync(startStopSync);
    link.setStartStopCallback([this](bool playing) { OnPlaying(playing); });
    link.setNumPeersCallback([this](std::size_t peers) { OnPeers(peers); });
}

LinkSync::~LinkSync() {
    // Link's threads may call back until it is gone, leaving the session too (no peers): to
    // nothing of ours from now on.
    ableton::Link& link = m_session->link;
    link.setNumPeersCallback([](std::size_t) {});
    link.setStartStopCallback([](bool) {});
    link.enable(false);
    // Done here and not left to the members' own destruction, so that Link has ended while the
    // rest of the object still exists.
    m_session.reset();
}

void LinkSync::Enable(bool enable) {
    m_session->link.enable(enable);
}

double LinkSync::Now() const {
    return static_cast<double>(m_session->link.clock().micros().count());
}

double LinkSync::ToSteadyNs(double linkMicros) const {
    // Read the steady clock either side of Link's: the middle is when Link's was read.
    const auto before = std::chrono::steady_clock::now();
    const double link = Now();
    const auto after = std::chrono::steady_clock::now();
    const double steady =
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch())
                .count()) +
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(after - before).count()) /
            2;
    // With readings of 1000000 and 1000400 ns around a Link time of 5000, the middle is 1000200
    // ns, and a linkMicros of 5250 gives 1250200 ns. The pairing is off by at most half the gap
    // between the readings.
    return steady + (linkMicros - link) * 1e3;
}

void LinkSync::OnPlaying(bool playing) {
    // Link's callback and ProposePlaying both come here. The lock makes the comparison and the
    // change one step, so a change that is reported twice gives one request.
    std::lock_guard<std::mutex> lock(m_play);
    if (playing == m_playing.load()) {
        return;
    }
    const auto state = m_session->link.captureAppSessionState();
    const double q = m_quantum.load();
    const auto at = state.timeForIsPlaying();
    if (playing) {
        // The first bar line at or after the start; a start right on one (within a
        // microsecond's beat) is on it.
        const double beat = state.beatAtTime(at, q);
        // With bars of 4, a start at beat 5.2 gives ceil(1.3) * 4 = 8, and one at 8.000001 still
        // gives 8.
        const double origin = std::ceil(beat / q - 1e-6) * q;
        // Stored before m_playing, because Snapshot reads them in the other order: once it sees
        // playing, it has this start's origin.
        m_origin.store(origin);
        m_playing.store(true);
        Push(SyncRequest::Start, static_cast<double>(state.timeAtBeat(origin, q).count()));
    } else {
        m_playing.store(false);
        Push(SyncRequest::Stop, static_cast<double>(at.count()));
    }
}

void LinkSync::OnPeers(std::size_t peers) {
    if (peers > 0) {
        // Being alone from the beginning is no loss. Peer counts of 0, 2, 0, 0, 1 give Lost at the
        // second 0 and Found at the 1, as m_lost lets each change through once.
        m_hadPeers.store(true);
        if (m_lost.exchange(false)) {
            Push(SyncRequest::Found, Now());
        }
    } else if (m_hadPeers.load() && !m_lost.exchange(true)) {
        Push(SyncRequest::Lost, Now());
    }
}

void LinkSync::Push(SyncRequest::Kind kind, double time, double position) {
    SyncRequest request;
    request.kind = kind;
    request.time = time;
    request.position = position;
    // Requests come from Link's callbacks and from ProposePlaying's caller, so pushes take turns.
    // OnPlaying already holds m_play here; no path takes the two locks the other way round.
    std::lock_guard<std::mutex> lock(m_push);
    m_requests.Push(request);
}

SyncSnapshot LinkSync::Snapshot() const {
    const ableton::Link& link = m_session->link;
    const auto state = link.captureAppSessionState();
    // One reading serves both the time and the beat below, so that they belong together.
    const auto now = link.clock().micros();
    const double q = m_quantum.load();
    SyncSnapshot s;
    s.present = link.isEnabled();
    s.lost = m_lost.load();
    s.peers = static_cast<int>(link.numPeers());
    // Without start/stop sync this is false whatever m_playing says, and the beat is then Link's
    // own count.
    s.rolling = link.isStartStopSyncEnabled() ? m_playing.load() : false;
    s.timeline = Timeline::LinkMicroseconds;
    s.unitsPerSecond = 1e6;
    // Beats count from the start's bar line and are negative until it comes: a start at beat 5.2
    // with origin 8 begins at -2.8.
    const double origin = s.rolling ? m_origin.load() : 0.0;
    s.phase = {static_cast<double>(now.count()), state.beatAtTime(now, q) - origin,
               60e6 / state.tempo()};
    return s;
}

std::optional<SyncRequest> LinkSync::TakeRequest() {
    return m_requests.Pop();
}

std::string LinkSync::StatusText() const {
    const SyncSnapshot s = Snapshot();
    if (!s.present) {
        return "Link: off";
    }
    if (s.lost) {
        return "Link: no peers left, " + RunningOnText(s.Bpm());
    }
    return "Link: " + std::to_string(s.peers) + (s.peers == 1 ? " peer" : " peers");
}

void LinkSync::SetOwnTempo(double periodNs, int beatsPerBar) {
    if (beatsPerBar > 0) {
        m_quantum.store(beatsPerBar);
    }
    const double bpm = Bpm(periodNs);
    // The comparison is with our last proposal, not the session's tempo: if a peer has moved 120
    // to 125, repeating our 120 does not pull it back. A period that is not above zero stops
    // before the exchange and leaves the last proposal as it was.
    if (!(periodNs > 0) || bpm == m_proposedBpm.exchange(bpm)) {
        return;
    }
    ableton::Link& link = m_session->link;
    auto state = link.captureAppSessionState();
    state.setTempo(bpm, link.clock().micros());
    link.commitAppSessionState(state);
}

void LinkSync::ProposePlaying(bool playing) {
    ableton::Link& link = m_session->link;
    auto state = link.captureAppSessionState();
    const auto now = link.clock().micros();
    if (playing) {
        // Asks for beat 0 now; with peers in the session, Link puts it at the next moment that
        // fits their phase.
        state.setIsPlayingAndRequestBeatAtTime(true, now, 0.0, m_quantum.load());
    } else {
        state.setIsPlaying(false, now);
    }
    // Must come before OnPlaying, which captures the session's state again to find the start's
    // time and beat.
    link.commitAppSessionState(state);
    // Link calls back only for the session's changes that came from peers.
    OnPlaying(playing);
}

}  // namespace brevanta::sync
