#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "BrevantaView.h"

namespace brevanta {

namespace {

// What Stop and every step write into the pending and lit members; only the sign counts.
constexpr int kStopPendingColumn = -5434;
constexpr int kStopPendingStrip = -5454;
constexpr int kStopLitColumn = -5343;
constexpr int kStopLitStrip = -5545;
constexpr int kStepPendingColumn = -45454;
constexpr int kStepPendingStrip = -23434;
constexpr int kStepLitColumn = -45453;
constexpr int kStepLitStrip = -56456;

constexpr int kMinBeatsPerBar = 3;
constexpr int kMaxBeatsPerBar = 10;

int ClampToInt(long long value) {
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

int StepPeriodMs(int tempo) {
    double period = 6000.0 / std::pow(3.0, tempo / 20.0);
    // Tempos that only a file can bring overflow pow to infinity or underflow it to 0;
    // keep the result representable before cutting it.
    if (!(period < static_cast<double>(INT_MAX))) {
        return INT_MAX;
    }
    return static_cast<int>(period);
}

int CBrevantaView::TimerPeriodMs() const {
    // A file's tempo of 159 or more gives a period of 0; run those at 1 ms, not flat out.
    return std::max(1, StepPeriodMs(m_doc.m_tempo));
}

void CBrevantaView::StartTimer() {
    m_host.StartStepTimer(TimerPeriodMs());
    m_timerRunning = true;
}

void CBrevantaView::KillTimer() {
    m_host.StopStepTimer();
    m_timerRunning = false;
}

void CBrevantaView::OnPlay() {
    m_firstPickLine = kNone;
    if (m_playing) {
        return;
    }
    const bool resumed = m_paused;
    if (!resumed) {
        ++m_playRun;
    }
    m_paused = false;
    m_playing = true;
    StartTimer();
    m_midiOutput.Transport(resumed ? MidiTransport::Continue : MidiTransport::Start,
                           TimerPeriodMs());
}

void CBrevantaView::OnStop() {
    if (m_playing) {
        m_midiOutput.Transport(MidiTransport::Stop, TimerPeriodMs());
    }
    m_playing = false;
    m_paused = false;
    TogglePlayColumn(m_playColumn, m_playStrip);
    m_pendingColumn = kStopPendingColumn;
    m_pendingStrip = kStopPendingStrip;
    m_litColumn = kStopLitColumn;
    m_litStrip = kStopLitStrip;
    m_playColumn = 0;
    m_playStrip = kUpperStrip;
    m_firstPickLine = kNone;
    KillTimer();
    if (m_showPlayLater) {
        // Stopped now, not when the last step is heard.
        ++m_playRun;
        ShowPlayColumns(m_playRun, m_litPlay);
    }
}

void CBrevantaView::OnPause() {
    m_firstPickLine = kNone;
    if (m_playing) {
        m_paused = true;
        m_playing = false;
        m_midiOutput.Transport(MidiTransport::Stop, TimerPeriodMs());
    }
    KillTimer();
}

void CBrevantaView::SkipSteps(long long count) {
    m_midiOutput.SetSilent(true);
    for (long long i = 0; i < count && m_playing; ++i) {
        OnTimer();
    }
    m_midiOutput.SetSilent(false);
}

bool CBrevantaView::StopPointOnPlayStrip() const {
    return (m_playStrip == kUpperStrip && m_doc.m_stopPointRow == 9) ||
           (m_playStrip == kLowerStrip && m_doc.m_stopPointRow == 10);
}

StepOutcome CBrevantaView::OnTimer() {
    StepOutcome outcome;
    const int used = m_doc.UsedColumns();
    const int bars = m_doc.BarsPerStrip();

    if (m_pendingColumn >= 0) {
        m_playColumn = m_pendingColumn;
    }
    if (m_pendingStrip > 0) {
        m_playStrip = m_pendingStrip;
    }
    if (m_litColumn < 0) {
        m_litColumn = m_playColumn;
    }
    if (m_litStrip < 0) {
        m_litStrip = m_playStrip;
    }
    TogglePlayColumn(m_litColumn, m_litStrip);

    if (m_playColumn == m_doc.m_stopPointColumn && StopPointOnPlayStrip() &&
        m_doc.m_repeatPointSet) {
        // A repeat point on column 0 (only a file puts one there) is where playback starts
        // anyway, not the end of a pass.
        outcome.newPass = m_playColumn > 0;
        m_playColumn = 1;
        m_playStrip = kUpperStrip;
    } else if (m_playColumn < INT_MAX) {
        ++m_playColumn;
    }
    // INT_MAX (a far jump from a file's bar line) is past every strip and wraps here.
    if (m_playColumn > used) {
        outcome.newPass = m_playStrip == kLowerStrip;
        m_playStrip = m_playStrip == kLowerStrip ? kUpperStrip : kLowerStrip;
        m_playColumn = 1;
    }
    TogglePlayColumn(m_playColumn, m_playStrip);

    // The grid has 28 columns whatever the layout members say.
    if (m_playColumn <= kColumns) {
        for (int lane = 0; lane < kSlots; ++lane) {
            if (m_doc.Box(m_playStrip + lane, m_playColumn) == 1) {
                m_midiOutput.SoundLane(m_doc, lane);
            }
        }
    }

    if (m_playColumn == m_doc.m_stopPointColumn && StopPointOnPlayStrip() && m_doc.m_endPointSet) {
        m_playing = false;
        m_paused = false;
        TogglePlayColumn(m_playColumn, m_playStrip);
        m_playColumn = 0;
        m_playStrip = kUpperStrip;
        KillTimer();
        m_midiOutput.Transport(MidiTransport::Stop, TimerPeriodMs());
        outcome.ended = true;
    }

    const int reachedLine = m_doc.BarLineOfColumn(m_playColumn, m_playStrip);

    m_litColumn = kStepLitColumn;
    m_litStrip = kStepLitStrip;
    m_pendingColumn = kStepPendingColumn;
    m_pendingStrip = kStepPendingStrip;

    if (reachedLine < 0) {
        return outcome;
    }
    RepeatEntry* entry = m_doc.FindRepeatByToLine(reachedLine);
    if (!entry) {
        return outcome;
    }
    if (entry->passes == entry->count) {
        entry->passes = 0;
        return outcome;
    }
    // A file's negative count repeats for ever; the counter stops at the top of its range
    // rather than overflow.
    if (entry->passes < INT_MAX) {
        ++entry->passes;
    }
    m_litColumn = m_playColumn;
    m_litStrip = m_playStrip;
    // fromLine comes from the file unchecked: work it out in 64 bits. A column beyond the
    // int range is past every strip anyway (the next step wraps); a negative one is no jump.
    const long long from = entry->fromLine;
    const long long beats = m_doc.m_beatsPerBar;
    if (from > bars + 1) {
        m_pendingStrip = kLowerStrip;
        m_pendingColumn = ClampToInt(beats * (from - bars - 1));
    } else {
        m_pendingStrip = kUpperStrip;
        m_pendingColumn = ClampToInt(beats * from);
    }
    return outcome;
}

void CBrevantaView::OnMoreBeats() {
    ChangeBeatsPerBar(+1);
}

void CBrevantaView::OnFewerBeats() {
    ChangeBeatsPerBar(-1);
}

void CBrevantaView::ChangeBeatsPerBar(int delta) {
    if (m_playing || m_paused || m_doc.m_barLengthUnlocked == 0) {
        return;
    }
    if ((delta < 0 && m_doc.m_beatsPerBar <= kMinBeatsPerBar) ||
        (delta > 0 && m_doc.m_beatsPerBar >= kMaxBeatsPerBar)) {
        return;
    }
    m_doc.SetModifiedFlag();
    m_hoveredLine = kNone;
    m_doc.m_beatsPerBar += delta;
    m_host.SetBeatsPerBarText(std::to_string(m_doc.m_beatsPerBar));
    m_host.InvalidateView();
    m_doc.m_unwantedColumns = kColumns % m_doc.m_beatsPerBar;
}

}  // namespace brevanta
