/*
 * Turns a pattern into a MIDI file by pulling one step of notes at a time from a stepper and
 * handing it straight to a writer, so the notes are never gathered in memory. The loop runs inside
 * the callback given to the atomic file write, and its outcome comes back through a result
 * captured by reference. The check against overwriting the pattern comes first, before the target
 * is touched.
 */
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BrevantaView.h"
#include "FileIo.h"
#include "OfflineRender.h"
#include "PlaybackStepper.h"
#include "Sequencer.h"
#include "StandardMidiFile.h"

// Playback stepped on a virtual clock and its notes written as a MIDI file: nothing here
// needs the synth, so every build has it.
namespace brevanta::sound {

namespace {

RenderResult Failure(RenderResult result, std::string error) {
    result.status = RenderStatus::Failed;
    result.error = std::move(error);
    return result;
}

// Changes the result in place and returns false, so the write callback can record the error and
// stop in one statement.
bool Fail(RenderResult& result, std::string error) {
    result.status = RenderStatus::Failed;
    result.error = std::move(error);
    return false;
}

std::string Seconds(long long ms) {
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000) {
        // Adding 1000 keeps the leading zeros: 1050 ms gives "1050", then "050", then "05", so the
        // text is "1.05 s".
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
                // An empty append tells the two causes apart: if the stream still accepts it, the
                // notes were too long; otherwise the write itself failed.
                return out.Append({}) ? tooLong() : false;
            }
        }
        result.schedule = stepper.Summary();
        if (result.schedule.endMs > kMaxMidiFileMs) {
            return tooLong();
        }
        return writer.Finish(result.schedule.endMs);
    });
    // With an empty message, the error the callback recorded stands.
    if (!written.ok && !written.message.empty()) {
        return Failure(std::move(result), written.message);
    }
    if (result.schedule.timeLimited) {
        result.warning = TimeLimitWarning(result.schedule.endMs);
    }
    return result;
}

}  // namespace brevanta::sound
