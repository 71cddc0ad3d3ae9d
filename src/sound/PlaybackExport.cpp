#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BrevantaView.h"
#include "FileIo.h"
#include "OfflineRender.h"
#include "Sequencer.h"

// Playback stepped on a virtual clock and its notes written as a MIDI file: nothing here
// needs the synth, so every build has it.
namespace brevanta::sound {

namespace {

// Keeps what the view sends during one step.
class HeldNotes : public MidiSink {
  public:
    int Open() override { return kMidiOpenOk; }
    void Send(std::uint32_t message) override { held.push_back(message); }
    void Close() override {}
    std::vector<std::uint32_t> held;
};

}  // namespace

struct PlaybackStepper::Run {
    CBrevantaDoc doc;
    // The steps run on a virtual clock, through the same driver as live playback.
    VirtualClock clock;
    Sequencer sequencer{clock};
    SequencerHost host{sequencer};
    HeldNotes sink;
    CBrevantaView view{doc, host, &sink};
    PlaybackSchedule schedule;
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
    run.sink.held.clear();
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
    for (std::uint32_t message : run.sink.held) {
        notes.push_back({time, static_cast<int>((message >> 8) & 0xFF),
                         static_cast<int>((message >> 16) & 0xFF)});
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

namespace {

RenderResult Failure(RenderResult result, std::string error) {
    result.status = RenderStatus::Failed;
    result.error = std::move(error);
    return result;
}

bool Fail(RenderResult& result, std::string error) {
    result.status = RenderStatus::Failed;
    result.error = std::move(error);
    return false;
}

std::string Seconds(long long ms) {
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000) {
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text + " s";
}

}  // namespace

std::string TimeLimitWarning(long long limitMs) {
    return "playback did not finish its passes within the time limit of " + Seconds(limitMs) +
           "; the output stops there";
}

std::string RefuseOverPattern(const std::string& output, const std::string& kept) {
    if (kept.empty() || !WouldWriteOver(output, kept)) {
        return {};
    }
    return "cannot write \"" + output + "\": it is the pattern, which must not be written over";
}

RenderResult ExportMidiFile(const CBrevantaDoc& doc, const ExportOptions& options,
                            const std::string& path) {
    RenderResult result;
    if (std::string refused = RefuseOverPattern(path, options.keep); !refused.empty()) {
        return Failure(std::move(result), refused);
    }
    const auto tooLong = [&result]() {
        return Fail(result, "the notes would be too long for a MIDI file");
    };
    FileResult written = WriteFileAtomically(path, [&](SaveStream& out) {
        result = RenderResult{};
        PlaybackStepper stepper(doc, options.loops, options.timeLimitMs);
        MidiFileWriter writer(out, stepper.Summary().periodMs, stepper.Summary().beatsPerBar);
        std::vector<TimedNote> notes;
        while (stepper.Next(notes)) {
            if (!writer.Add(notes)) {
                return out.Append({}) ? tooLong() : false;
            }
        }
        result.schedule = stepper.Summary();
        if (result.schedule.endMs > kMaxMidiFileMs) {
            return tooLong();
        }
        return writer.Finish(result.schedule.endMs);
    });
    if (!written.ok && !written.message.empty()) {
        return Failure(std::move(result), written.message);
    }
    if (result.schedule.timeLimited) {
        result.warning = TimeLimitWarning(result.schedule.endMs);
    }
    return result;
}

}  // namespace brevanta::sound
