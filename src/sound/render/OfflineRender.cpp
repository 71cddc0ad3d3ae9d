#include "OfflineRender.h"

#include <soxr.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "FileIo.h"
#include "MidiOutput.h"
#include "StandardMidiFile.h"
#include "Synth.h"

namespace brevanta::sound {

namespace {

constexpr long long kBlock = 64;  // frames of FluidSynth's rendering block
constexpr double kMaxSynthRate = 96000;
constexpr long long kChunkFrames = 128 * kBlock;
// Below half of a 16-bit step: nothing a 16-bit file could hold.
constexpr float kSilence = 1.0f / 65536.0f;
constexpr long long kSilentRunMs = 10;

// FluidSynth starts a note only at the start of one of its 64-frame blocks. The synth runs at
// a rate where a whole number of blocks lasts exactly one step period, 64000 × blocks / period
// Hz, so every step begins a block and every note starts exactly at its time. Of those rates
// it takes the lowest that is not below the output rate (nor above what FluidSynth allows):
// nothing is lost to the synth's bandwidth and no work is wasted on more.
class SynthClock {
  public:
    SynthClock(long long periodMs, int outputRate) : m_period(std::max(1LL, periodMs)) {
        const double target = std::min<double>(outputRate, kMaxSynthRate);
        const double perBlock = 64000.0 / static_cast<double>(m_period);  // Hz per block a step
        m_blocks = std::max(1LL, static_cast<long long>(std::ceil(target / perBlock - 1e-9)));
        if (static_cast<double>(m_blocks) * perBlock > kMaxSynthRate) {
            m_blocks = std::max(1LL, static_cast<long long>(kMaxSynthRate / perBlock));
        }
    }

    double Rate() const {
        return 64000.0 * static_cast<double>(m_blocks) / static_cast<double>(m_period);
    }
    // The first frame at or after a time.
    long long FrameAt(long long ms) const {
        return static_cast<long long>(std::ceil(static_cast<long double>(ms) * kBlock * m_blocks /
                                                static_cast<long double>(m_period)));
    }
    // The first whole millisecond at or after a frame.
    long long MsAt(long long frame) const {
        return static_cast<long long>(std::ceil(static_cast<long double>(frame) * m_period /
                                                (static_cast<long double>(kBlock) * m_blocks)));
    }

  private:
    long long m_period;
    long long m_blocks = 1;
};

void PutU16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void PutU32(std::string& out, std::uint32_t value) {
    PutU16(out, value & 0xFFFF);
    PutU16(out, value >> 16);
}

std::string U32(std::uint32_t value) {
    std::string bytes;
    PutU32(bytes, value);
    return bytes;
}

// A RIFF WAVE file being filled with stereo frames; the sizes are written by Finish.
class WavWriter {
  public:
    WavWriter(SaveStream& out, int rate, SampleFormat format) : m_out(out), m_format(format) {
        const bool isFloat = format == SampleFormat::Float32;
        const std::uint32_t bytesPerSample = isFloat ? 4 : 2;
        std::string head = "RIFF";
        PutU32(head, 0);
        head += "WAVE";
        head += "fmt ";
        PutU32(head, isFloat ? 18 : 16);
        PutU16(head, isFloat ? 3 : 1);  // IEEE float or integer PCM
        PutU16(head, 2);
        PutU32(head, static_cast<std::uint32_t>(rate));
        PutU32(head, static_cast<std::uint32_t>(rate) * 2 * bytesPerSample);
        PutU16(head, 2 * bytesPerSample);
        PutU16(head, 8 * bytesPerSample);
        if (isFloat) {
            PutU16(head, 0);
            // Formats other than integer PCM carry their length in frames.
            head += "fact";
            PutU32(head, 4);
            m_factAt = head.size();
            PutU32(head, 0);
        }
        head += "data";
        m_dataSizeAt = head.size();
        PutU32(head, 0);
        m_ok = m_out.Append(head);
    }

    // Largest data size a RIFF file can describe.
    static constexpr std::uint64_t kMaxData = 0xFFFFFFFFull - 64;

    static std::uint64_t FrameBytes(SampleFormat format) {
        return format == SampleFormat::Float32 ? 8 : 4;
    }

    static std::uint64_t DataBytes(long long frames, SampleFormat format) {
        return static_cast<std::uint64_t>(frames) * FrameBytes(format);
    }

    bool Append(const float* interleaved, std::size_t frames) {
        const std::size_t samples = frames * 2;
        m_chunk.clear();
        if (m_format == SampleFormat::Float32) {
            for (std::size_t i = 0; i < samples; ++i) {
                std::uint32_t bits;
                std::memcpy(&bits, &interleaved[i], sizeof bits);
                PutU32(m_chunk, bits);
            }
        } else {
            for (std::size_t i = 0; i < samples; ++i) {
                const float clamped = std::clamp(interleaved[i], -1.0f, 1.0f);
                const long value = std::lround(clamped * 32767.0f);
                PutU16(m_chunk, static_cast<std::uint32_t>(value) & 0xFFFF);
            }
        }
        m_ok = m_ok && m_out.Append(m_chunk);
        return m_ok;
    }

    bool Ok() const { return m_ok; }

    // Cuts or pads the data to this many frames, then writes the sizes.
    bool Finish(long long frames) {
        const std::uint64_t end = m_dataSizeAt + 4 + DataBytes(frames, m_format);
        m_ok = m_ok && m_out.Resize(end);
        const auto data = static_cast<std::uint32_t>(end - (m_dataSizeAt + 4));
        m_ok = m_ok && m_out.Overwrite(m_dataSizeAt, U32(data));
        m_ok = m_ok && m_out.Overwrite(4, U32(static_cast<std::uint32_t>(end - 8)));
        if (m_factAt) {
            m_ok = m_ok && m_out.Overwrite(m_factAt, U32(static_cast<std::uint32_t>(frames)));
        }
        return m_ok;
    }

  private:
    SaveStream& m_out;
    SampleFormat m_format;
    std::size_t m_factAt = 0;
    std::size_t m_dataSizeAt = 0;
    std::string m_chunk;
    bool m_ok = true;
};

// The synth's 64 kHz stream into the output rate, linear phase so that onsets keep their
// place. One thread, so the output is the same on every run.
class Resampler {
  public:
    Resampler(double inputRate, int outputRate, WavWriter& writer) : m_writer(writer) {
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        m_soxr = soxr_create(inputRate, outputRate, 2, &error, &io, &quality, &runtime);
        if (error) {
            m_error = error;
        }
        m_buffer.resize(2 * kRoom);
    }
    ~Resampler() {
        if (m_soxr) {
            soxr_delete(m_soxr);
        }
    }
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    bool Ok() const { return m_soxr && m_error.empty(); }
    const std::string& Error() const { return m_error; }

    bool Push(const float* interleaved, std::size_t frames) {
        std::size_t used = 0;
        std::size_t made = 0;
        do {
            std::size_t done = 0;
            if (!Process(interleaved + 2 * used, frames - used, &done, &made)) {
                return false;
            }
            used += done;
        } while (used < frames || made == kRoom);
        return true;
    }

    // No more input: takes what the filter still holds.
    bool Finish() {
        std::size_t made = 0;
        do {
            if (!Process(nullptr, 0, nullptr, &made)) {
                return false;
            }
        } while (made > 0);
        return true;
    }

  private:
    static constexpr std::size_t kRoom = 16384;

    bool Process(const float* in, std::size_t frames, std::size_t* done, std::size_t* made) {
        soxr_error_t error = soxr_process(m_soxr, in, frames, done, m_buffer.data(), kRoom, made);
        if (error) {
            m_error = error;
            return false;
        }
        // A write that failed is the file's to report; the rest of the render is not needed.
        return m_writer.Append(m_buffer.data(), *made);
    }

    WavWriter& m_writer;
    soxr_t m_soxr = nullptr;
    std::vector<float> m_buffer;
    std::string m_error;
};

// Marks the result cancelled; false, to stop the work.
bool Cancel(RenderResult& result) {
    result.status = RenderStatus::Cancelled;
    return false;
}

// Whole seconds as hours, minutes and seconds: "6 h 45 min 44 s".
std::string Duration(long long ms) {
    const long long seconds = ms / 1000;
    std::string text;
    if (seconds >= 3600) {
        text += std::to_string(seconds / 3600) + " h ";
    }
    if (seconds >= 60) {
        text += std::to_string(seconds / 60 % 60) + " min ";
    }
    return text + std::to_string(seconds % 60) + " s";
}

long long FramesOf(long long ms, int rate) {
    return std::llround(static_cast<double>(ms) * rate / 1000.0);
}

// Steps a stepper to its end.
PlaybackSchedule RunToEnd(PlaybackStepper& stepper) {
    std::vector<TimedNote> notes;
    while (stepper.Next(notes)) {
    }
    return stepper.Summary();
}

// Renders into out; false when it stopped, with the result failed or cancelled, or with the
// result as it was when writing to out failed (the stream knows why).
bool RenderInto(const CBrevantaDoc& doc, const RenderOptions& options, SaveStream& out,
                RenderResult& result) {
    result = RenderResult{};
    if (options.sampleRate < kMinRenderRate || options.sampleRate > kMaxRenderRate) {
        return FailRender(result, "sample rate " + std::to_string(options.sampleRate) +
                                      " Hz is outside " + std::to_string(kMinRenderRate) + "-" +
                                      std::to_string(kMaxRenderRate) + " Hz");
    }
    const RenderProgress& progress = options.progress;
    if (progress && !progress(0.0)) {
        return Cancel(result);
    }

    // Where playback ends, found first without the synth: a render longer than a WAV file
    // holds is refused before any sound is made, and the progress knows the whole. Past
    // what a file holds playback is not followed further (an endless pattern would go on to
    // the time limit).
    const int rate = options.sampleRate;
    const long long maxMs = MaxWavPlaybackMs(rate, options.format);
    const long long limitMs = std::min(options.timeLimitMs, maxMs + 1);
    {
        PlaybackStepper ahead(doc, options.loops, limitMs);
        result.schedule = RunToEnd(ahead);
    }
    const PlaybackSchedule& schedule = result.schedule;
    if (schedule.endMs > maxMs) {
        return FailRender(
            result, "the audio would be too long for a WAV file: it holds at most " +
                        Duration(maxMs) + " of playback at " + std::to_string(rate) + " Hz in " +
                        (options.format == SampleFormat::Float32 ? "32-bit float" : "16-bit") +
                        " samples");
    }
    if (schedule.timeLimited) {
        result.warning = TimeLimitWarning(schedule.endMs);
    }

    const SynthClock clock(schedule.periodMs, rate);
    OfflineSynthOptions synthOptions;
    static_cast<SoundfontRequest&>(synthOptions) = options;
    synthOptions.sampleRate = clock.Rate();
    synthOptions.dynamicSampleLoading = true;
    OfflineSynth synth(synthOptions);
    if (synth.Open() != kMidiOpenOk) {
        return FailRender(result, "built-in synth: " + synth.LastError());
    }
    result.soundfont = synth.Soundfont().path;

    WavWriter writer(out, rate, options.format);
    Resampler resampler(clock.Rate(), rate, writer);
    if (!resampler.Ok()) {
        return FailRender(result, "resampler: " + resampler.Error());
    }

    std::vector<float> interleaved(static_cast<std::size_t>(2 * kChunkFrames));
    float peak = 0.0f;
    long long position = 0;  // frames rendered
    // Renders the next frames into the resampler and keeps their peak.
    const auto render = [&](long long frames) {
        synth.RenderInterleaved(interleaved.data(), static_cast<int>(frames));
        const auto samples = static_cast<std::size_t>(2 * frames);
        peak = 0.0f;
        for (std::size_t i = 0; i < samples; ++i) {
            peak = std::max(peak, std::abs(interleaved[i]));
        }
        position += frames;
        return resampler.Push(interleaved.data(), static_cast<std::size_t>(frames));
    };
    const auto renderFailed = [&]() {
        return writer.Ok() ? FailRender(result, "resampler: " + resampler.Error()) : false;
    };

    // The notes come from a second run of the same playback, a step at a time.
    PlaybackStepper stepper(doc, options.loops, limitMs);
    std::vector<TimedNote> step;
    std::size_t next = 0;
    bool more = true;
    // The frame of the next note to send; LLONG_MAX when there is none.
    const auto nextNoteFrame = [&]() {
        while (next == step.size() && more) {
            more = stepper.Next(step);
            next = 0;
        }
        return next < step.size() ? clock.FrameAt(step[next].timeMs) : LLONG_MAX;
    };

    const long long endFrame = clock.FrameAt(schedule.endMs);
    while (position < endFrame) {
        while (nextNoteFrame() <= position) {
            const TimedNote& note = step[next++];
            synth.Send(CMidiOutput::PackNoteOn(note.note, note.velocity));
        }
        const long long until = std::min({endFrame, position + kChunkFrames, nextNoteFrame()});
        if (!render(until - position)) {
            return renderFailed();
        }
        if (progress && !progress(static_cast<double>(position) / static_cast<double>(endFrame))) {
            return Cancel(result);
        }
    }

    // The tail: until no voice sounds and the effects have died away, at most kMaxTailMs.
    const long long tailEnd = clock.FrameAt(schedule.endMs + kMaxTailMs);
    const long long silentRun = clock.FrameAt(kSilentRunMs);
    long long silent = 0;
    while (position < tailEnd && silent < silentRun) {
        const long long frames = std::min(kBlock, tailEnd - position);
        if (!render(frames)) {
            return renderFailed();
        }
        silent = peak < kSilence && synth.ActiveVoiceCount() == 0 ? silent + frames : 0;
    }
    // The file ends on a whole millisecond.
    result.tailMs = clock.MsAt(position) - schedule.endMs;
    const long long last = clock.FrameAt(schedule.endMs + result.tailMs);
    if ((last > position && !render(last - position)) || !resampler.Finish()) {
        return renderFailed();
    }
    // The filter's last output depends on its length; the file holds exactly the frames of
    // the time rendered.
    result.frames = FramesOf(schedule.endMs + result.tailMs, rate);
    return writer.Finish(result.frames);
}

}  // namespace

long long MaxWavPlaybackMs(int sampleRate, SampleFormat format) {
    const std::uint64_t frames = WavWriter::kMaxData / WavWriter::FrameBytes(format);
    // Frames round to the nearest; the tail may end a millisecond after its longest.
    const auto ms = static_cast<long long>((static_cast<double>(frames) - 1.0) * 1000.0 /
                                           std::max(1, sampleRate));
    return ms - kMaxTailMs - 1;
}

RenderResult RenderWav(const CBrevantaDoc& doc, const RenderOptions& options, std::string& wav) {
    RenderResult result;
    try {
        StringSaveStream out(wav);
        if (!RenderInto(doc, options, out, result)) {
            wav.clear();
        }
        return result;
    } catch (const std::bad_alloc&) {
        wav.clear();
        wav.shrink_to_fit();
        return FailedRender(RenderResult{}, "not enough memory for the audio");
    }
}

RenderResult RenderWavFile(const CBrevantaDoc& doc, const RenderOptions& options,
                           const std::string& path) {
    RenderResult result;
    if (std::string refused = RefuseOverPattern(path, options.keep); !refused.empty()) {
        return FailedRender(std::move(result), refused);
    }
    FileResult written = WriteFileAtomically(
        path, [&](SaveStream& out) { return RenderInto(doc, options, out, result); });
    if (!written.ok && !written.message.empty()) {
        return FailedRender(std::move(result), written.message);
    }
    return result;
}

}  // namespace brevanta::sound
