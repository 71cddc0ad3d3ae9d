#include "SyncAdapter.h"

#include <chrono>
#include <cmath>

namespace brevanta::sync {

namespace {

double SteadyNs(std::chrono::steady_clock::time_point t) {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// The clock's time less the steady clock's, now: read between two readings of the steady clock.
double SteadyToClockNs(const StepClock& clock) {
    const auto before = std::chrono::steady_clock::now();
    const auto on = clock.Now();
    const auto after = std::chrono::steady_clock::now();
    return SteadyNs(on) - (SteadyNs(before) + SteadyNs(after)) / 2;
}

}  // namespace

std::optional<double> SourceTime::ToClockNs(const SyncSnapshot& snapshot, const StepClock& clock,
                                            double t, double steadyToClock) const {
    std::optional<double> steady;
    switch (snapshot.timeline) {
        case Timeline::SteadyNanoseconds:
            steady = t;
            break;
        case Timeline::JackFrames:
            // The same frames as the output's: where the output plays that frame, exactly.
            if (m_jackFrames && &clock == m_jackFrames && m_jackFrames->Started()) {
                return m_jackFrames->TimeOfPosition(t);
            }
            steady = m_source.SteadyNsOf(t);
            break;
        case Timeline::LinkMicroseconds:
            steady = m_source.SteadyNsOf(t);
            if (steady) {
                const std::chrono::microseconds latency =
                    m_heardThrough ? m_heardThrough->Latency()
                                   : std::chrono::microseconds(
                                         m_heardLatencyUs.load(std::memory_order_relaxed));
                *steady -= static_cast<double>(std::chrono::nanoseconds(latency).count());
            }
            break;
    }
    if (!steady) {
        return std::nullopt;
    }
    return *steady + steadyToClock;
}

std::optional<SyncLine> SourceTime::LineOn(const StepClock& clock) const {
    const SyncSnapshot snapshot = m_source.Snapshot();
    if (!snapshot.HasTempo()) {
        return std::nullopt;
    }
    // Two points of the line, a step apart, mapped: the period on this clock's time too.
    const PhaseLine& phase = snapshot.phase;
    const double steadyToClock = SteadyToClockNs(clock);
    const std::optional<double> at = ToClockNs(snapshot, clock, phase.time, steadyToClock);
    const std::optional<double> next =
        ToClockNs(snapshot, clock, phase.time + phase.unitsPerStep, steadyToClock);
    if (!at || !next || !(*next > *at)) {
        return std::nullopt;
    }
    SyncLine line;
    // On the nanosecond at or after: a time never falls before its frame.
    const auto whole = static_cast<long long>(std::ceil(*at));
    line.time = StepClock::Clock::time_point(std::chrono::nanoseconds(whole));
    // The nanosecond's fraction added to the time, as a fraction of a step.
    line.periodNs = *next - *at;
    line.step = phase.step - (*at - static_cast<double>(whole)) / line.periodNs;
    return line;
}

std::optional<SyncCommand> SourceTime::TakeCommand() {
    const std::optional<SyncRequest> request = m_source.TakeRequest();
    if (!request) {
        return std::nullopt;
    }
    SyncCommand command;
    switch (request->kind) {
        case SyncRequest::Start:
            command.kind = SyncCommand::Start;
            break;
        case SyncRequest::Stop:
            command.kind = SyncCommand::Stop;
            break;
        case SyncRequest::Continue:
            command.kind = SyncCommand::Continue;
            break;
        case SyncRequest::Lost:
            command.kind = SyncCommand::Lost;
            break;
        case SyncRequest::Found:
            command.kind = SyncCommand::Found;
            break;
    }
    command.position = request->position;
    command.fromPointer = request->fromPointer;
    return command;
}

}  // namespace brevanta::sync
