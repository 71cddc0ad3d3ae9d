#include "TransportFollower.h"

#include <algorithm>
#include <cmath>

namespace brevanta::sync {

TransportFollower::TransportFollower() {
    m_state.timeline = Timeline::JackFrames;
    m_state.unitsPerSecond = 48000.0;
    m_published.Write(m_state);
}

void TransportFollower::SetOwnTempo(double periodNs, int beatsPerBar) {
    static_cast<void>(beatsPerBar);
    if (periodNs > 0) {
        m_ownPeriodNs.store(periodNs);
    }
}

void TransportFollower::Feed(const TransportCycle& c) {
    const bool master = c.bbt && c.beatsPerMinute > 0 && c.ticksPerBeat > 0;
    const double unitsPerStep =
        master ? c.rate * 60.0 / c.beatsPerMinute : c.rate * m_ownPeriodNs.load() / 1e9;
    const double step = master ? MasterStep(c, unitsPerStep) : OwnStep(c, unitsPerStep);
    const double t = static_cast<double>(c.cycleFrame);
    // Where this cycle's step would be had nothing moved: the last one, a cycle on.
    const double along = m_state.phase.step + static_cast<double>(m_lastFrames) /
                                                  std::max(m_state.phase.unitsPerStep, 1.0);
    // A master that says we are elsewhere in its beats while its frames ran on (a simple one
    // changing its tempo, a tempo map's jump): play on from there. Its ticks are whole, and
    // the line through them moves by up to one.
    const bool beatsJumped =
        master && m_wasMaster && std::fabs(step - along) > 2.0 / c.ticksPerBeat;
    if (m_state.lost) {
        m_state.lost = false;
        Request(SyncRequest::Found, t, 0, false);
    }
    if (c.rolling && !m_state.rolling) {
        if (c.transportFrame == 0) {
            Request(SyncRequest::Start, t, 0, false);
        } else {
            Request(SyncRequest::Continue, t, step, true);
        }
    } else if (!c.rolling && m_state.rolling) {
        Request(SyncRequest::Stop, t, 0, false);
    } else if (c.rolling && m_seen && (c.transportFrame != m_expectedFrame || beatsJumped)) {
        Request(SyncRequest::Continue, t, step, true);
    }
    m_seen = true;
    m_wasMaster = master;
    m_lastFrames = c.rolling ? c.frames : 0;
    m_expectedFrame = c.transportFrame + (c.rolling ? c.frames : 0);
    m_masterTempo.store(master, std::memory_order_release);
    m_state.present = true;
    m_state.rolling = c.rolling;
    m_state.unitsPerSecond = c.rate;
    m_state.phase = {t, step, unitsPerStep};
    m_published.Write(m_state);
}

// Without a master the transport's frames are steps at our tempo; a change of our tempo while
// it rolls keeps the step where it was and goes on from there at the new one.
double TransportFollower::OwnStep(const TransportCycle& c, double unitsPerStep) {
    Own& own = m_own;
    if (!c.rolling || !m_state.rolling) {
        own = {0, 0.0, unitsPerStep};
    } else if (own.unitsPerStep != unitsPerStep) {
        own.step += static_cast<double>(c.transportFrame - own.frame) / own.unitsPerStep;
        own.frame = c.transportFrame;
        own.unitsPerStep = unitsPerStep;
    }
    return own.step + static_cast<double>(c.transportFrame - own.frame) / unitsPerStep;
}

// A master's ticks are whole (an int in JACK's position): a tick is 12 frames at 120 BPM and
// 48 kHz. Each cycle's beat lies in [its ticks, its ticks + one tick); at a steady tempo the
// cycles' positions on one line narrow down where the line lies, to a frame or so within a
// few cycles. A cycle off the line (a relocate, a new tempo) starts it again.
double TransportFollower::MasterStep(const TransportCycle& c, double unitsPerStep) {
    const double ticks = (c.bar - 1) * c.beatsPerBar + (c.beat - 1) + c.tick / c.ticksPerBeat;
    const double tick = 1.0 / c.ticksPerBeat;
    Line& line = m_line;
    const double along =
        line.valid ? line.step + static_cast<double>(c.transportFrame - line.frame) / unitsPerStep
                   : 0.0;
    double lo = std::max(line.lo, ticks - along);
    double hi = std::min(line.hi, ticks - along + tick);
    // A position right on a tick may be cut to the tick before it.
    if (lo > hi && lo - hi < tick / 64) {
        lo = hi = (lo + hi) / 2;
    }
    if (!line.valid || line.unitsPerStep != unitsPerStep || lo > hi) {
        // The song's beginning is its first beat exactly, not somewhere in its first tick:
        // the first step after a Start is on its frame.
        const bool beginning = c.transportFrame == 0 && ticks == 0.0;
        line = {true, c.transportFrame, ticks, unitsPerStep, 0.0, beginning ? 0.0 : tick};
        return ticks + (line.lo + line.hi) / 2;
    }
    line.lo = lo;
    line.hi = hi;
    return along + (lo + hi) / 2;
}

void TransportFollower::Lose() {
    if (!m_state.present) {
        return;
    }
    m_state.present = false;
    m_state.lost = true;
    m_seen = false;
    Request(SyncRequest::Lost, m_state.phase.time, 0, false);
    m_published.Write(m_state);
}

void TransportFollower::Request(SyncRequest::Kind kind, double t, double position,
                                bool fromPointer) {
    SyncRequest request;
    request.kind = kind;
    request.time = t;
    request.position = position;
    request.fromPointer = fromPointer;
    m_requests.Push(request);
}

std::string TransportFollower::StatusText() const {
    const SyncSnapshot now = Snapshot();
    if (now.lost) {
        return "JACK transport lost: " + RunningOnText(now.Bpm());
    }
    if (!now.present) {
        return "Waiting for JACK transport";
    }
    if (m_weAreMaster.load()) {
        return "Following JACK transport as its tempo master";
    }
    return MasterTempo() ? "Following JACK transport" : "Following JACK transport at our tempo";
}

}  // namespace brevanta::sync
