#include "MidiClockFollower.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace brevanta::sync {

std::string RunningOnText(double bpm) {
    char text[64];
    std::snprintf(text, sizeof text, "running on at %.1f BPM", bpm);
    return text;
}

MidiClockFollower::MidiClockFollower(Timeline timeline, double unitsPerSecond, std::string portName,
                                     Settings settings)
    : m_settings(settings), m_portName(std::move(portName)), m_unitsPerSecond(unitsPerSecond) {
    m_settings.windowClocks = std::clamp(m_settings.windowClocks, 2, kMaxWindow);
    m_state.timeline = timeline;
    m_state.unitsPerSecond = unitsPerSecond;
    Publish();
}

void MidiClockFollower::Feed(const std::uint8_t* bytes, std::size_t size, double t) {
    if (size == 0) {
        return;
    }
    switch (bytes[0]) {
        case 0xF8:
            OnClock(t);
            break;
        case 0xFA:
            // The next clock is the first beat of the song.
            m_state.rolling = true;
            m_zeroClock = static_cast<double>(m_clocks);
            m_pointerSet = false;
            Request(SyncRequest::Start, t);
            break;
        case 0xFB:
            if (m_state.rolling) {
                break;
            }
            m_state.rolling = true;
            m_zeroClock = static_cast<double>(m_clocks - m_stoppedAt);
            Request(SyncRequest::Continue, t, static_cast<double>(m_stoppedAt) / kClocksPerStep,
                    m_pointerSet);
            m_pointerSet = false;
            break;
        case 0xFC:
            if (!m_state.rolling) {
                break;
            }
            m_state.rolling = false;
            m_stoppedAt = m_clocks - static_cast<std::int64_t>(m_zeroClock);
            Request(SyncRequest::Stop, t);
            break;
        case 0xF2: {
            if (size < 3) {
                break;
            }
            const std::int64_t sixteenths = (bytes[1] & 0x7F) | ((bytes[2] & 0x7F) << 7);
            const std::int64_t clocks = sixteenths * kClocksPerSixteenth;
            if (m_state.rolling) {
                // Moved while playing (some senders do): play on from there at the next clock.
                m_zeroClock = static_cast<double>(m_clocks - clocks);
                Request(SyncRequest::Continue, t, static_cast<double>(clocks) / kClocksPerStep,
                        true);
            } else {
                m_stoppedAt = clocks;
                m_pointerSet = true;
            }
            break;
        }
        default:
            return;
    }
    Publish();
}

void MidiClockFollower::OnClock(double t) {
    if (m_clocks > 0 && m_state.present && m_lineClock >= 0 &&
        m_clocks - m_windowFirst >= m_settings.offLineRun) {
        const double expected =
            m_lineTime + static_cast<double>(m_clocks - m_lineClock) * m_clockUnits;
        const double off = t - expected;
        // A source more jittery than the margin allows would seem to change its tempo all
        // the time: the margin grows with how far its clocks lie from the line (their median
        // distance, which a few clocks of a new tempo hardly move).
        const double limit = std::max(m_settings.offLineSeconds * m_unitsPerSecond, 4.0 * m_spread);
        if (std::fabs(off) > limit) {
            const int side = off > 0 ? 1 : -1;
            m_offLine = m_offLine * side > 0 ? m_offLine + side : side;
        } else {
            m_offLine = 0;
        }
        if (std::abs(m_offLine) >= m_settings.offLineRun) {
            // The tempo changed where the run began: fit only what came since.
            m_windowFirst = m_clocks - (m_settings.offLineRun - 1);
            m_offLine = 0;
        }
    }
    if (!m_state.present) {
        // The first clock, or the first after a loss: a fresh window, the old period kept
        // until two clocks give a new one.
        m_windowFirst = m_clocks;
        m_offLine = 0;
        if (m_state.lost) {
            m_state.lost = false;
            Request(SyncRequest::Found, t);
        }
        m_state.present = true;
    }
    m_times[static_cast<std::size_t>(m_clocks % kMaxWindow)] = t;
    ++m_clocks;
    m_windowFirst = std::max(m_windowFirst, m_clocks - m_settings.windowClocks);
    m_lastClock = t;
    Fit();
}

MidiClockFollower::Line MidiClockFollower::FitClocks(std::int64_t first, std::int64_t last) const {
    Line line;
    const std::int64_t n = last - first + 1;
    // Relative to the first clock and its time, so that large times keep their precision.
    line.t0 = m_times[static_cast<std::size_t>(first % kMaxWindow)];
    double sumX = 0.0;
    double sumY = 0.0;
    for (std::int64_t i = first; i <= last; ++i) {
        sumX += static_cast<double>(i - first);
        sumY += m_times[static_cast<std::size_t>(i % kMaxWindow)] - line.t0;
    }
    line.meanX = sumX / static_cast<double>(n);
    line.meanY = sumY / static_cast<double>(n);
    double sxy = 0.0;
    for (std::int64_t i = first; i <= last; ++i) {
        const double dx = static_cast<double>(i - first) - line.meanX;
        line.sxx += dx * dx;
        sxy += dx * (m_times[static_cast<std::size_t>(i % kMaxWindow)] - line.t0 - line.meanY);
    }
    line.slope = sxy / line.sxx;
    return line;
}

void MidiClockFollower::Fit() {
    std::int64_t n = m_clocks - m_windowFirst;
    const std::int64_t last = m_clocks - 1;
    if (n < 2) {
        m_lineTime = m_times[static_cast<std::size_t>(last % kMaxWindow)];
        m_lineClock = last;
        return;
    }
    Line line = FitClocks(m_windowFirst, last);
    // A small change of tempo moves the clocks off the line too slowly for the margin to see
    // it, and the window would take its time over it: the last step's clocks alone, on a line
    // steeper or flatter than the window's by more than their jitter explains, are a new
    // tempo, and the window starts again from the latest of them.
    if (n >= 2 * kShortClocks && line.slope > 0.0) {
        const Line recent = FitClocks(last - kShortClocks + 1, last);
        const double limit =
            std::max(kMinSlopeChange * m_unitsPerSecond, 6.0 * m_spread / std::sqrt(recent.sxx));
        if (std::fabs(recent.slope - line.slope) > limit) {
            m_windowFirst = m_clocks - kRestartClocks;
            n = kRestartClocks;
            line = FitClocks(m_windowFirst, last);
        }
    }
    if (!(line.slope > 0.0)) {
        return;  // clocks that came out of order say nothing of the tempo
    }
    auto onLine = [&](std::int64_t i) {
        return line.t0 + line.meanY +
               (static_cast<double>(i - m_windowFirst) - line.meanX) * line.slope;
    };
    m_clockUnits = line.slope;
    m_lineClock = last;
    m_lineTime = onLine(last);
    m_spread = 0.0;
    if (n >= kSpreadClocks) {
        std::array<double, kMaxWindow> off;
        for (std::int64_t i = m_windowFirst; i <= last; ++i) {
            off[static_cast<std::size_t>(i - m_windowFirst)] =
                std::fabs(m_times[static_cast<std::size_t>(i % kMaxWindow)] - onLine(i));
        }
        const auto middle = off.begin() + n / 2;
        std::nth_element(off.begin(), middle, off.begin() + n);
        m_spread = *middle;
    }
}

void MidiClockFollower::Tick(double now) {
    if (!m_state.present) {
        return;
    }
    const double wait =
        std::max(m_settings.lostSeconds * m_unitsPerSecond, m_settings.lostClocks * m_clockUnits);
    if (now - m_lastClock <= wait) {
        return;
    }
    m_state.present = false;
    m_state.lost = true;
    Request(SyncRequest::Lost, now);
    Publish();
}

void MidiClockFollower::Publish() {
    PhaseLine& phase = m_state.phase;
    phase.unitsPerStep = m_clockUnits * kClocksPerStep;
    if (m_lineClock >= 0) {
        phase.time = m_lineTime;
        // Stopped: where Continue would put the line, its next clock at the song position.
        const double zero =
            m_state.rolling ? m_zeroClock : static_cast<double>(m_clocks - m_stoppedAt);
        const double songClock = static_cast<double>(m_lineClock) - zero;
        phase.step = songClock / kClocksPerStep;
    }
    m_published.Write(m_state);
}

void MidiClockFollower::Request(SyncRequest::Kind kind, double t, double position,
                                bool fromPointer) {
    SyncRequest request;
    request.kind = kind;
    request.time = t;
    request.position = position;
    request.fromPointer = fromPointer;
    m_requests.Push(request);
}

std::string MidiClockFollower::StatusText() const {
    const SyncSnapshot now = Snapshot();
    if (now.lost) {
        return "MIDI clock lost: " + RunningOnText(now.Bpm());
    }
    if (!now.present) {
        return "Waiting for MIDI clock from " + m_portName;
    }
    return "Following MIDI clock from " + m_portName;
}

}  // namespace brevanta::sync
