#pragma once

#include <functional>
#include <string>
#include <utility>

#include "BrevantaDoc.h"
#include "PlaybackStepper.h"
#include "SoundfontRequest.h"

namespace brevanta::sound {

// Offline rendering: a pattern played by the core's stepper, into a WAV file through the
// built-in synth or into a Standard MIDI File.

// The schedule is playback's; rendering's callers read it here too.
using brevanta::SchedulePlayback;

constexpr int kDefaultRenderRate = 44100;
constexpr int kMinRenderRate = 8000;
constexpr int kMaxRenderRate = 192000;
// The synth's tail after the last pass is cut here if it has not died away sooner.
constexpr int kMaxTailMs = 3000;

enum class SampleFormat { Pcm16, Float32 };

// Told how far the work is, 0 to 1, on the rendering thread every few thousand frames (a
// fraction of a second of audio); returning false cancels the render, and nothing is written.
using RenderProgress = std::function<bool(double done)>;

struct RenderOptions : SoundfontRequest {
    int loops = kDefaultLoops;
    long long timeLimitMs = kDefaultTimeLimitMs;
    int sampleRate = kDefaultRenderRate;
    SampleFormat format = SampleFormat::Pcm16;
    RenderProgress progress;  // may be empty
    std::string keep;         // the pattern's own file, never to be written over; empty for none
};

enum class RenderStatus { Done, Cancelled, Failed };

struct RenderResult {
    RenderStatus status = RenderStatus::Done;
    std::string error;          // why it failed, for the user
    std::string warning;        // done, but the user should know (the time limit cut playback)
    PlaybackSchedule schedule;  // what was played, without its notes (they are not kept)
    long long tailMs = 0;       // WAV: how long the synth sounded after the last pass
    long long frames = 0;       // WAV: frames in the file
    std::string soundfont;      // WAV: the soundfont used

    bool Done() const { return status == RenderStatus::Done; }
};

// Marks the result failed with the reason; false, to stop the work.
inline bool FailRender(RenderResult& result, std::string error) {
    result.status = RenderStatus::Failed;
    result.error = std::move(error);
    return false;
}

// The result, failed with the reason.
inline RenderResult FailedRender(RenderResult result, std::string error) {
    FailRender(result, std::move(error));
    return result;
}

// Renders doc to the bytes of a stereo WAV file at the options' rate: every note starts on
// the sample of its step, round(time × rate / 1000), and the same input gives the same bytes.
// A render longer than a WAV file holds (4 GiB of samples) is refused before it starts.
RenderResult RenderWav(const CBrevantaDoc& doc, const RenderOptions& options, std::string& wav);

// The same into a file, written whole or not at all: a failure or a cancel leaves the target
// as it was, and so does a target that is the pattern (options.keep). The samples go to the file as
// they are made, never all into memory.
RenderResult RenderWavFile(const CBrevantaDoc& doc, const RenderOptions& options,
                           const std::string& path);

// The longest playback, in milliseconds, whose render (with the synth's longest tail) a WAV
// file holds at this rate and sample format.
long long MaxWavPlaybackMs(int sampleRate, SampleFormat format);

struct ExportOptions {
    int loops = kDefaultLoops;
    long long timeLimitMs = kDefaultTimeLimitMs;
    std::string keep;  // the pattern's own file, never to be written over; empty for none
};

// Why an export may not write to output, when output is the pattern's own file (kept) by any
// name, or names it while it is not on disk; else empty. The exports ask this before they
// write anything.
std::string RefuseOverPattern(const std::string& output, const std::string& kept);

// The warning for output cut off at the time limit.
std::string TimeLimitWarning(long long limitMs);

// Schedules doc and writes the MIDI file, whole or not at all.
RenderResult ExportMidiFile(const CBrevantaDoc& doc, const ExportOptions& options,
                            const std::string& path);

}  // namespace brevanta::sound
