#include "SyncAdapter.h"

#include <chrono>
#include <cmath>

namespace brevanta::sync {

std::optional<double> SourceTime::ToClockNs(const SyncSnapshot& snapshot, const StepClock& clock,
                                            double t) const {
    switch (snapshot.timeline) {
        case Timeline::SteadyNanoseconds:
            return t;
        case Timeline::JackFrames:
            // The same frames as the output's: where the output plays that frame, exactly.
            if (m_jackFrames && &clock == m_jackFrames && m_jackFrames->Started()) {
                return m_jackFrames->TimeOfPosition(t);
            }
            return m_source.SteadyNsOf(t);
        case Timeline::LinkMicroseconds:
            return m_source.SteadyNsOf(t);
    }
    return std::nullopt;
}

std::optional<SyncLine> SourceTime::LineOn(const StepClock& clock) const {
    const SyncSnapshot snapshot = m_source.Snapshot();
    if (!snapshot.HasTempo()) {
        return std::nullopt;
    }
    // Two points of the line, a step apart, mapped: the period on this clock's time too.
    const PhaseLine& phase = snapshot.phase;
    const std::optional<double> at = ToClockNs(snapshot, clock, phase.time);
    const std::optional<double> next = ToClockNs(snapshot, clock, phase.time + phase.unitsPerStep);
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
