#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "SyncSource.h"

namespace brevanta::sync {

// What a transport says in one cycle: whether it rolls, where it is, and the tempo master's
// bars and beats when there is one (JACK's jack_position_t, in the terms used here).
struct TransportCycle {
    std::int64_t cycleFrame = 0;      // the server's frame at the cycle's start
    std::uint32_t frames = 0;         // the cycle's length
    std::int64_t transportFrame = 0;  // the transport's position at the cycle's start
    bool rolling = false;
    double rate = 48000.0;
    bool bbt = false;  // the fields below are the master's
    int bar = 1;       // from 1
    int beat = 1;      // from 1, within the bar
    double tick = 0.0;
    double ticksPerBeat = 1920.0;
    double beatsPerBar = 4.0;
    double beatsPerMinute = 120.0;
};

// Follows a transport: stopped is Stop; rolling plays from the step its position names
// (Start from the beginning, Continue elsewhere); a jump while rolling (a relocate) plays on
// from the new step. The tempo is the master's (one of its beats is one step), or ours where
// there is no master, which then sets the position's step too.
//
// Feed and Lose from one thread (a JACK process callback); the rest from any.
class TransportFollower : public SyncSource {
  public:
    TransportFollower();

    void Feed(const TransportCycle& cycle);
    // The transport went away (its server ended).
    void Lose();

    SyncSnapshot Snapshot() const override { return m_published.Read(); }
    std::optional<SyncRequest> TakeRequest() override { return m_requests.Pop(); }
    std::string StatusText() const override;
    void SetOwnTempo(double periodNs, int beatsPerBar) override;

    // Whether the last cycle had a tempo master's bars and beats.
    bool MasterTempo() const { return m_masterTempo.load(std::memory_order_acquire); }
    // Set by an adapter that is the tempo master itself, for the status line.
    void SetWeAreMaster(bool master) { m_weAreMaster.store(master); }

  private:
    void Request(SyncRequest::Kind kind, double t, double position, bool fromPointer);
    double MasterStep(const TransportCycle& cycle, double unitsPerStep);
    double OwnStep(const TransportCycle& cycle, double unitsPerStep);

    // Our tempo's steps: step + (transport frame - frame) / unitsPerStep.
    struct Own {
        std::int64_t frame = 0;
        double step = 0.0;
        double unitsPerStep = 0.0;
    };
    Own m_own;
    bool m_wasMaster = false;
    std::uint32_t m_lastFrames = 0;  // the last cycle's frames, when it rolled

    // The line the master's beats lie on: step + (transport frame - frame) / unitsPerStep,
    // give or take an offset between lo and hi.
    struct Line {
        bool valid = false;
        std::int64_t frame = 0;
        double step = 0.0;
        double unitsPerStep = 0.0;
        double lo = 0.0;
        double hi = 0.0;
    };
    Line m_line;

    SyncSnapshot m_state;
    bool m_seen = false;
    std::int64_t m_expectedFrame = 0;  // where the transport would be next cycle without a jump
    std::atomic<double> m_ownPeriodNs{500e6};
    std::atomic<bool> m_masterTempo{false};
    std::atomic<bool> m_weAreMaster{false};
    Published<SyncSnapshot> m_published;
    RequestQueue m_requests;
};

}  // namespace brevanta::sync
