#include "PlaybackStepper.h"

#include <algorithm>
#include <optional>

#include "BrevantaView.h"
#include "HeldNotes.h"
#include "Sequencer.h"

namespace brevanta {

struct PlaybackStepper::Run {
    CBrevantaDoc doc;
    // The steps run on a virtual clock, through the same driver as live playback.
    VirtualClock clock;
    Sequencer sequencer{clock};
    SequencerHost host{sequencer};
    HeldNotes sink;
    CBrevantaView view{doc, host, &sink};
    PlaybackSchedule schedule;
    PlayedStep last;
    int loops = 1;
    long long timeLimitMs = 1;
    long long step = 0;
    bool over = false;
};

PlaybackStepper::PlaybackStepper(const CBrevantaDoc& source, int loops, long long timeLimitMs)
    : m_run(std::make_unique<Run>()) {
    Run& run = *m_run;
    run.loops = std::max(1, loops);
    run.timeLimitMs = std::max(1LL, timeLimitMs);
    run.sequencer.Attach(run.view);
    // The view's constructor resets the stop point and the bar length of its document, as it
    // does before a file is opened; the pattern comes after it.
    run.doc = source;
    for (RepeatEntry& entry : run.doc.m_repeats) {
        entry.passes = 0;
    }
    run.view.OnPlay();
    run.schedule.periodMs = std::max(1, StepPeriodMs(run.doc.m_tempo));
    run.schedule.beatsPerBar = run.doc.m_beatsPerBar;
    run.schedule.passes = 1;
}

PlaybackStepper::~PlaybackStepper() = default;

const PlaybackSchedule& PlaybackStepper::Summary() const {
    return m_run->schedule;
}

const PlayedStep& PlaybackStepper::Last() const {
    return m_run->last;
}

bool PlaybackStepper::Next(std::vector<TimedNote>& notes) {
    notes.clear();
    Run& run = *m_run;
    PlaybackSchedule& schedule = run.schedule;
    if (run.over) {
        return false;
    }
    const long long period = schedule.periodMs;
    const long long step = ++run.step;
    const long long time = step * period;
    run.over = true;
    if (time > run.timeLimitMs) {
        schedule.timeLimited = true;
        schedule.endMs = run.timeLimitMs;
        return false;
    }
    run.sink.Drop();
    const std::optional<Sequencer::Tick> tick = run.sequencer.RunNext();
    if (!tick) {
        return false;
    }
    const StepOutcome result = tick->outcome;
    if (result.newPass) {
        if (schedule.passes >= run.loops) {
            schedule.endMs = time;  // the step that begins a pass not asked for
            return false;
        }
        ++schedule.passes;
    }
    if (time == run.timeLimitMs) {
        // A step on the limit itself would sound after the file's end.
        schedule.timeLimited = true;
        schedule.endMs = run.timeLimitMs;
        return false;
    }
    schedule.steps = step;
    for (std::uint32_t message : run.sink.Held()) {
        notes.push_back({time, static_cast<int>((message >> 8) & 0xFF),
                         static_cast<int>((message >> 16) & 0xFF)});
    }
    run.last.timeMs = time;
    run.last.ended = result.ended;
    if (run.view.m_playing) {
        run.last.strip = run.view.m_playStrip;
        run.last.column = run.view.m_playColumn;
    } else {
        run.last.strip = run.doc.m_stopPointRow == 10 ? kLowerStrip : kUpperStrip;
        run.last.column = run.doc.m_stopPointColumn;
    }
    if (result.ended) {
        // The end point's step sounds; playback is over after it.
        schedule.endMs = time + period;
        return true;
    }
    run.over = false;
    return true;
}

PlaybackSchedule SchedulePlayback(const CBrevantaDoc& doc, int loops, long long timeLimitMs) {
    PlaybackStepper stepper(doc, loops, timeLimitMs);
    std::vector<TimedNote> notes;
    std::vector<TimedNote> all;
    while (stepper.Next(notes)) {
        all.insert(all.end(), notes.begin(), notes.end());
    }
    PlaybackSchedule schedule = stepper.Summary();
    schedule.notes = std::move(all);
    return schedule;
}

}  // namespace brevanta
