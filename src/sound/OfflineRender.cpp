#include "OfflineRender.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "BrevantaView.h"
#include "FileIo.h"
#include "FluidSynthSink.h"

namespace brevanta::sound {

namespace {

// The view's step timer, run by the scheduler instead of a clock.
class VirtualTimer : public NullViewHost {
  public:
    void StartStepTimer(int period) override { periodMs = period; }
    int periodMs = 0;
};

// Keeps what the view sends during one step.
class HeldNotes : public MidiSink {
  public:
    int Open() override { return kMidiOpenOk; }
    void Send(std::uint32_t message) override { held.push_back(message); }
    void Close() override {}
    std::vector<std::uint32_t> held;
};

}  // namespace

PlaybackSchedule SchedulePlayback(const CBrevantaDoc& source, int loops, long long timeLimitMs) {
    loops = std::max(1, loops);
    timeLimitMs = std::max(1LL, timeLimitMs);
    CBrevantaDoc doc;
    VirtualTimer timer;
    HeldNotes sink;
    CBrevantaView view(doc, timer, &sink);
    // The view's constructor resets the stop point and the bar length of its document, as it
    // does before a file is opened; the pattern comes after it.
    doc = source;
    for (RepeatEntry& entry : doc.m_repeats) {
        entry.passes = 0;
    }
    view.OnPlay();

    PlaybackSchedule schedule;
    schedule.periodMs = std::max(1, timer.periodMs);
    schedule.beatsPerBar = doc.m_beatsPerBar;
    schedule.passes = 1;
    const long long period = schedule.periodMs;
    for (long long step = 1;; ++step) {
        const long long time = step * period;
        if (time > timeLimitMs) {
            schedule.timeLimited = true;
            schedule.endMs = timeLimitMs;
            break;
        }
        sink.held.clear();
        const StepOutcome result = view.OnTimer();
        if (result.newPass) {
            if (schedule.passes >= loops) {
                schedule.endMs = time;  // the step that begins a pass not asked for
                break;
            }
            ++schedule.passes;
        }
        if (time == timeLimitMs) {
            // A step on the limit itself would sound after the file's end.
            schedule.timeLimited = true;
            schedule.endMs = timeLimitMs;
            break;
        }
        schedule.steps = step;
        for (std::uint32_t message : sink.held) {
            schedule.notes.push_back({time, static_cast<int>((message >> 8) & 0xFF),
                                      static_cast<int>((message >> 16) & 0xFF)});
        }
        if (result.ended) {
            schedule.endMs = time + period;
            break;
        }
    }
    return schedule;
}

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

void SetU32(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// A RIFF WAVE file being filled with stereo frames; the sizes are written by Finish.
class WavWriter {
  public:
    WavWriter(std::string& out, int rate, SampleFormat format) : m_out(out), m_format(format) {
        const bool isFloat = format == SampleFormat::Float32;
        const std::uint32_t bytesPerSample = isFloat ? 4 : 2;
        m_out.clear();
        m_out += "RIFF";
        PutU32(m_out, 0);
        m_out += "WAVE";
        m_out += "fmt ";
        PutU32(m_out, isFloat ? 18 : 16);
        PutU16(m_out, isFloat ? 3 : 1);  // IEEE float or integer PCM
        PutU16(m_out, 2);
        PutU32(m_out, static_cast<std::uint32_t>(rate));
        PutU32(m_out, static_cast<std::uint32_t>(rate) * 2 * bytesPerSample);
        PutU16(m_out, 2 * bytesPerSample);
        PutU16(m_out, 8 * bytesPerSample);
        if (isFloat) {
            PutU16(m_out, 0);
            // Formats other than integer PCM carry their length in frames.
            m_out += "fact";
            PutU32(m_out, 4);
            m_factAt = m_out.size();
            PutU32(m_out, 0);
        }
        m_out += "data";
        m_dataSizeAt = m_out.size();
        PutU32(m_out, 0);
    }

    // Largest data size a RIFF file can describe.
    static constexpr std::uint64_t kMaxData = 0xFFFFFFFFull - 64;

    static std::uint64_t DataBytes(long long frames, SampleFormat format) {
        return static_cast<std::uint64_t>(frames) * 2 * (format == SampleFormat::Float32 ? 4 : 2);
    }

    void Append(const float* interleaved, std::size_t frames) {
        const std::size_t samples = frames * 2;
        if (m_format == SampleFormat::Float32) {
            for (std::size_t i = 0; i < samples; ++i) {
                std::uint32_t bits;
                std::memcpy(&bits, &interleaved[i], sizeof bits);
                PutU32(m_out, bits);
            }
        } else {
            for (std::size_t i = 0; i < samples; ++i) {
                const float clamped = std::clamp(interleaved[i], -1.0f, 1.0f);
                const long value = std::lround(clamped * 32767.0f);
                PutU16(m_out, static_cast<std::uint32_t>(value) & 0xFFFF);
            }
        }
        m_frames += static_cast<long long>(frames);
    }

    long long Frames() const { return m_frames; }

    // Cuts or pads the data to this many frames, then writes the sizes.
    void Finish(long long frames) {
        const std::size_t frameBytes = m_format == SampleFormat::Float32 ? 8 : 4;
        m_out.resize(m_dataSizeAt + 4 + static_cast<std::size_t>(frames) * frameBytes, '\0');
        m_frames = frames;
        const std::size_t data = m_out.size() - (m_dataSizeAt + 4);
        SetU32(m_out, m_dataSizeAt, static_cast<std::uint32_t>(data));
        SetU32(m_out, 4, static_cast<std::uint32_t>(m_out.size() - 8));
        if (m_factAt) {
            SetU32(m_out, m_factAt, static_cast<std::uint32_t>(m_frames));
        }
    }

  private:
    std::string& m_out;
    SampleFormat m_format;
    std::size_t m_factAt = 0;
    std::size_t m_dataSizeAt = 0;
    long long m_frames = 0;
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
        m_writer.Append(m_buffer.data(), *made);
        return true;
    }

    WavWriter& m_writer;
    soxr_t m_soxr = nullptr;
    std::vector<float> m_buffer;
    std::string m_error;
};

RenderResult Failure(RenderResult result, std::string error) {
    result.status = RenderStatus::Failed;
    result.error = std::move(error);
    return result;
}

RenderResult Cancelled(RenderResult result) {
    result.status = RenderStatus::Cancelled;
    return result;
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

std::string TimeLimitWarning(long long limitMs) {
    return "playback did not finish its passes within the time limit of " + Seconds(limitMs) +
           "; the output stops there";
}

long long FramesOf(long long ms, int rate) {
    return std::llround(static_cast<double>(ms) * rate / 1000.0);
}

}  // namespace

namespace {

RenderResult RenderInMemory(const CBrevantaDoc& doc, const RenderOptions& options,
                            std::string& wav) {
    RenderResult result;
    if (options.sampleRate < kMinRenderRate || options.sampleRate > kMaxRenderRate) {
        return Failure(std::move(result), "sample rate " + std::to_string(options.sampleRate) +
                                              " Hz is outside " + std::to_string(kMinRenderRate) +
                                              "-" + std::to_string(kMaxRenderRate) + " Hz");
    }
    const RenderProgress& progress = options.progress;
    if (progress && !progress(0.0)) {
        return Cancelled(std::move(result));
    }

    result.schedule = SchedulePlayback(doc, options.loops, options.timeLimitMs);
    const PlaybackSchedule& schedule = result.schedule;
    if (schedule.timeLimited) {
        result.warning = TimeLimitWarning(result.schedule.endMs);
    }
    const int rate = options.sampleRate;
    if (WavWriter::DataBytes(FramesOf(schedule.endMs + kMaxTailMs, rate), options.format) >
        WavWriter::kMaxData) {
        return Failure(std::move(result), "the audio would be too long for a WAV file");
    }

    const SynthClock clock(schedule.periodMs, rate);
    SynthOptions synthOptions;
    synthOptions.soundfont = options.soundfont;
    synthOptions.soundfontSource = options.soundfontSource;
    synthOptions.offline = true;
    synthOptions.sampleRate = clock.Rate();
    synthOptions.dynamicSampleLoading = true;
    FluidSynthSink synth(synthOptions);
    if (synth.Open() != kMidiOpenOk) {
        return Failure(std::move(result), "built-in synth: " + synth.LastError());
    }
    result.soundfont = synth.Soundfont().path;

    std::string bytes;
    // Room for the played part; the tail usually adds little.
    constexpr std::uint64_t kMaxReserve = 256u << 20;
    bytes.reserve(static_cast<std::size_t>(
        std::min(kMaxReserve,
                 WavWriter::DataBytes(FramesOf(schedule.endMs + 500, rate), options.format) + 64)));
    WavWriter writer(bytes, rate, options.format);
    Resampler resampler(clock.Rate(), rate, writer);
    if (!resampler.Ok()) {
        return Failure(std::move(result), "resampler: " + resampler.Error());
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
    const auto resamplerFailed = [&]() {
        return Failure(std::move(result), "resampler: " + resampler.Error());
    };

    const long long endFrame = clock.FrameAt(schedule.endMs);
    std::size_t next = 0;
    while (position < endFrame) {
        while (next < schedule.notes.size() &&
               clock.FrameAt(schedule.notes[next].timeMs) <= position) {
            const TimedNote& note = schedule.notes[next++];
            synth.Send(CMidiOutput::PackNoteOn(note.note, note.velocity));
        }
        long long until = std::min(endFrame, position + kChunkFrames);
        if (next < schedule.notes.size()) {
            until = std::min(until, clock.FrameAt(schedule.notes[next].timeMs));
        }
        if (!render(until - position)) {
            return resamplerFailed();
        }
        if (progress && !progress(static_cast<double>(position) / static_cast<double>(endFrame))) {
            return Cancelled(std::move(result));
        }
    }

    // The tail: until no voice sounds and the effects have died away, at most kMaxTailMs.
    const long long tailEnd = clock.FrameAt(schedule.endMs + kMaxTailMs);
    const long long silentRun = clock.FrameAt(kSilentRunMs);
    long long silent = 0;
    while (position < tailEnd && silent < silentRun) {
        const long long frames = std::min(kBlock, tailEnd - position);
        if (!render(frames)) {
            return resamplerFailed();
        }
        silent = peak < kSilence && synth.ActiveVoiceCount() == 0 ? silent + frames : 0;
    }
    // The file ends on a whole millisecond.
    result.tailMs = clock.MsAt(position) - schedule.endMs;
    const long long last = clock.FrameAt(schedule.endMs + result.tailMs);
    if ((last > position && !render(last - position)) || !resampler.Finish()) {
        return resamplerFailed();
    }
    // The filter's last output depends on its length; the file holds exactly the frames of
    // the time rendered.
    result.frames = FramesOf(schedule.endMs + result.tailMs, rate);
    writer.Finish(result.frames);
    wav = std::move(bytes);
    return result;
}

}  // namespace

RenderResult RenderWav(const CBrevantaDoc& doc, const RenderOptions& options, std::string& wav) {
    wav.clear();
    try {
        return RenderInMemory(doc, options, wav);
    } catch (const std::bad_alloc&) {
        wav.clear();
        wav.shrink_to_fit();
        return Failure(RenderResult{}, "not enough memory for the audio");
    }
}

RenderResult RenderWavFile(const CBrevantaDoc& doc, const RenderOptions& options,
                           const std::string& path) {
    std::string wav;
    RenderResult result = RenderWav(doc, options, wav);
    if (!result.Done()) {
        return result;
    }
    FileResult written = WriteFileAtomically(path, wav);
    if (!written.ok) {
        return Failure(std::move(result), written.message);
    }
    return result;
}

RenderResult ExportMidiFile(const CBrevantaDoc& doc, const ExportOptions& options,
                            const std::string& path) {
    RenderResult result;
    result.schedule = SchedulePlayback(doc, options.loops, options.timeLimitMs);
    if (result.schedule.timeLimited) {
        result.warning = TimeLimitWarning(result.schedule.endMs);
    }
    if (result.schedule.endMs > kMaxMidiFileMs) {
        return Failure(std::move(result), "the notes would be too long for a MIDI file");
    }
    FileResult written = WriteFileAtomically(path, StandardMidiFile(result.schedule));
    if (!written.ok) {
        return Failure(std::move(result), written.message);
    }
    return result;
}

}  // namespace brevanta::sound
