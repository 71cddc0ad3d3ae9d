/*
 * Renders small patterns offline and judges the WAV bytes, the returned result and the files left
 * on disk. A test builds a document with NewPattern, may cut it short with EndAt, renders it, and
 * reads the bytes back with ReadWav into one float signal per channel. The timing tests then
 * compare sample indexes: StepSample gives where a step should begin, while FirstAbove and Onset
 * find where its sound does begin. Tests on the OfflineRender fixture are skipped when no
 * soundfont is found; the tests of the test soundfont and of the size limits stand outside it and
 * run regardless.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "BrevantaView.h"
#include "MidiOutput.h"
#include "OfflineRender.h"
#include "Synth.h"
#include "TestUtil.h"

namespace brevanta::sound {
namespace {

constexpr int kBassDrum = 36;  // instrument 0 of a new pattern

CBrevantaDoc NewPattern(int tempo) {
    CBrevantaDoc doc = test::Parsed(test::DataFile("new-pattern.beat"));
    doc.m_tempo = tempo;
    return doc;
}

// Ends playback after the given column of the upper strip, that column's step included, so a
// render need not run through the whole pattern. All three members go together: the position
// counts only with the flag set.
void EndAt(CBrevantaDoc& doc, int column) {
    doc.m_stopPointRow = 9;
    doc.m_stopPointColumn = column;
    doc.m_endPointSet = true;
}

// A WAV file read back by the rules of the format, not by our writer's layout.
struct Wav {
    int format = 0;  // 1 integer PCM, 3 float
    int channels = 0;
    int rate = 0;
    int bits = 0;
    // Stays 0 unless the file has a fact chunk, so a float file without one fails the comparison
    // with its frame count.
    std::uint32_t factFrames = 0;
    std::vector<float> left;
    std::vector<float> right;
};

// Reads a little-endian number of up to four bytes, starting from its highest byte: 44 AC 00 00
// gives 0xAC44, which is 44100. The checked at() makes a truncated file throw instead of giving a
// made-up value.
std::uint32_t Le(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    }
    return value;
}

Wav ReadWav(const std::string& bytes) {
    Wav wav;
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The RIFF size leaves out the eight bytes of its own id and size field.
    EXPECT_EQ(Le(bytes, 4, 4), bytes.size() - 8);
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    std::size_t at = 12;
    // Walks the chunks by their stated sizes, so extra chunks or a longer fmt chunk do no harm.
    // The samples can be decoded only once fmt has given their format and width, so fmt has to
    // come before data.
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = Le(bytes, at + 4, 4);
        const std::size_t body = at + 8;
        if (id == "fmt ") {
            wav.format = static_cast<int>(Le(bytes, body, 2));
            wav.channels = static_cast<int>(Le(bytes, body + 2, 2));
            wav.rate = static_cast<int>(Le(bytes, body + 4, 4));
            wav.bits = static_cast<int>(Le(bytes, body + 14, 2));
            // Bytes per second for two channels: 48000 Hz at 16 bits gives 48000 * 2 * 2 = 192000.
            EXPECT_EQ(Le(bytes, body + 8, 4), static_cast<std::uint32_t>(wav.rate) *
                                                  static_cast<std::uint32_t>(wav.bits / 8 * 2));
        } else if (id == "fact") {
            wav.factFrames = Le(bytes, body, 4);
        } else if (id == "data") {
            // The data chunk must be the last and reach exactly to the end of the file. Its frames
            // are 4 or 8 bytes, so it never needs a padding byte.
            EXPECT_EQ(body + size, bytes.size());
            const std::size_t width = static_cast<std::size_t>(wav.bits / 8);
            for (std::size_t i = 0; i + 2 * width <= size; i += 2 * width) {
                for (int channel = 0; channel < 2; ++channel) {
                    const std::size_t p = body + i + static_cast<std::size_t>(channel) * width;
                    float value;
                    if (wav.format == 3) {
                        const std::uint32_t bits = Le(bytes, p, 4);
                        // The bytes were put together as an integer, so copying the bits gives the
                        // float unchanged; a cast would convert the number instead.
                        std::memcpy(&value, &bits, sizeof value);
                    } else {
                        // Narrowing to 16 bits brings the sign back: 0xFFFF becomes -1, not 65535.
                        // Dividing by 32767 maps the largest positive sample to exactly 1.
                        value = static_cast<std::int16_t>(Le(bytes, p, 2)) / 32767.0f;
                    }
                    (channel == 0 ? wav.left : wav.right).push_back(value);
                }
            }
        }
        // Chunks start on even offsets: a chunk of 5 bytes is followed by one padding byte that
        // its size does not count.
        at = body + size + (size & 1);
    }
    return wav;
}

class OfflineRender : public ::testing::Test {
  protected:
    void SetUp() override {
        if (FindSoundfont("").path.empty()) {
            GTEST_SKIP() << "no General MIDI soundfont installed";
        }
    }

    // Renders in memory as float, so that onsets and quiet tails are not blurred by rounding to 16
    // bits. A caller that needs the schedule, such as the step period, passes out.
    static Wav Render(const CBrevantaDoc& doc, int rate, RenderResult* out = nullptr) {
        RenderOptions options;
        options.sampleRate = rate;
        options.format = SampleFormat::Float32;
        std::string bytes;
        RenderResult result = RenderWav(doc, options, bytes);
        EXPECT_TRUE(result.Done()) << result.error;
        if (out) {
            *out = result;
        }
        return ReadWav(bytes);
    }
};

// Index of the first sample whose magnitude exceeds level, or the signal's length if none does.
long long FirstAbove(const std::vector<float>& signal, float level) {
    auto loud = std::find_if(signal.begin(), signal.end(),
                             [level](float v) { return std::abs(v) > level; });
    return loud - signal.begin();
}

// Each step is placed from the start of the file rather than by adding up rounded step lengths, so
// the rounding error stays within half a sample however late the step. Step 3 of 128 ms at 44100
// Hz is 16934.4, so sample 16934. Step 1 begins one whole period into the file, not at sample 0.
long long StepSample(long long step, int periodMs, int rate) {
    return std::llround(static_cast<double>(step * periodMs) * rate / 1000.0);
}

// Where `hit` (a lone note's sound from its onset) fits the signal best near `expected`:
// the shift with the least squared difference over the hit's first milliseconds. Earlier
// notes' tails add nearly the same amount at every shift.
long long Onset(const std::vector<float>& signal, const std::vector<float>& hit,
                long long expected) {
    constexpr long long kSearch = 200;  // a misplaced 64-frame block is well inside
    double best = std::numeric_limits<double>::max();
    long long bestAt = -1;
    // Tries 401 shifts, each reading hit.size() samples through at(). The signal must therefore
    // hold 200 samples before the expected place, and 200 plus the hit's length after it, or the
    // search throws.
    for (long long at = expected - kSearch; at <= expected + kSearch; ++at) {
        double sum = 0;
        for (std::size_t i = 0; i < hit.size(); ++i) {
            const double d = signal.at(static_cast<std::size_t>(at) + i) - hit[i];
            sum += d * d;
        }
        // On a tie the earliest shift is kept. The result always lies within the search range,
        // even for a note that is missing, so the caller has to check how far off it is.
        if (sum < best) {
            best = sum;
            bestAt = at;
        }
    }
    return bestAt;
}

TEST_F(OfflineRender, NotesStartOnTheSampleOfTheirStep) {
    // The bass drum's own rise, rendered at the synth's rate with no resampling.
    OfflineSynthOptions direct;
    // 64 samples make a millisecond at this rate, hence the division by 64 below; the 6400 samples
    // rendered are 100 ms.
    direct.sampleRate = 64000;
    OfflineSynth synth(direct);
    ASSERT_EQ(synth.Open(), kMidiOpenOk);
    synth.Send(CMidiOutput::PackNoteOn(kBassDrum, 126));
    std::vector<float> left(6400);
    std::vector<float> right(left.size());
    synth.Render(left.data(), right.data(), static_cast<int>(left.size()));
    const double synthRiseMs = static_cast<double>(FirstAbove(left, 1e-3f)) / 64.0;
    ASSERT_GT(synthRiseMs, 0.0);

    // Neighbouring columns 6 and 7 test an onset on top of a fresh tail. The list must stay in
    // ascending order, since its last column becomes the end point.
    const std::vector<int> columns = {3, 6, 7, 11};
    for (int rate : {44100, 48000}) {
        for (int tempo : {70, 57, 88}) {
            SCOPED_TRACE("rate " + std::to_string(rate) + ", tempo " + std::to_string(tempo));
            CBrevantaDoc lone = NewPattern(tempo);
            lone.Box(1, 1) = 1;
            // One step more than the note's own, so the hit is followed by further playback before
            // the end.
            EndAt(lone, 2);
            CBrevantaDoc pattern = NewPattern(tempo);
            for (int column : columns) {
                pattern.Box(1, column) = 1;
            }
            EndAt(pattern, columns.back());

            RenderResult result;
            const Wav loneWav = Render(lone, rate, &result);
            const int period = result.schedule.periodMs;
            ASSERT_EQ(period, StepPeriodMs(tempo));
            const long long first = StepSample(1, period, rate);
            // The lone hit rises where the synth itself, at its own rate, makes the note rise:
            // the resampler keeps the onset in place.
            const double rise = static_cast<double>(FirstAbove(loneWav.left, 1e-3f) - first);
            // The synth's rise is turned from milliseconds into samples of this rate: a rise of 2
            // ms would be 96 samples at 48000 Hz. Both rises are found to whole samples at
            // different rates, so a little over one sample of difference is allowed.
            EXPECT_NEAR(rise, synthRiseMs * rate / 1000.0, 1.5);
            // The first 5 ms of the lone hit, 220 samples at 44100 Hz or 240 at 48000. It is cut
            // from the step's start, not from the audible rise, so Onset's answer compares
            // directly with StepSample. It has to come from a render at the same rate and tempo
            // setup as the pattern searched.
            const std::vector<float> hit(loneWav.left.begin() + first,
                                         loneWav.left.begin() + first + rate / 200);

            const Wav wav = Render(pattern, rate);
            for (int column : columns) {
                const long long expected = StepSample(column, period, rate);
                EXPECT_LE(std::abs(Onset(wav.left, hit, expected) - expected), 1)
                    << "column " << column;
            }
        }
    }
}

TEST_F(OfflineRender, SameBytesEveryTime) {
    CBrevantaDoc doc = NewPattern(85);
    // Ten columns, each with one note in the upper strip (rows 1 to 8) and one in the lower (rows
    // 11 to 18): column 28 gets rows 5 and 18.
    for (int column = 1; column <= 28; column += 3) {
        doc.Box(1 + column % 8, column) = 1;
        doc.Box(11 + (column + 3) % 8, column) = 1;
    }
    for (SampleFormat format : {SampleFormat::Pcm16, SampleFormat::Float32}) {
        RenderOptions options;
        options.format = format;
        std::string first;
        std::string second;
        ASSERT_TRUE(RenderWav(doc, options, first).Done());
        ASSERT_TRUE(RenderWav(doc, options, second).Done());
        // More than a bare 44-byte header, so two renders without sound data cannot pass as equal.
        EXPECT_GT(first.size(), 44u);
        // Compared as a plain truth value, so that a mismatch does not print two whole files.
        EXPECT_TRUE(first == second);
    }
}

TEST_F(OfflineRender, FileHoldsThePassesAndTheTail) {
    CBrevantaDoc doc = NewPattern(90);  // 42 ms
    doc.Box(1, 28) = 1;
    doc.Box(13, 28) = 1;  // the last step of the lower strip
    for (SampleFormat format : {SampleFormat::Pcm16, SampleFormat::Float32}) {
        RenderOptions options;
        options.loops = 2;
        options.sampleRate = 48000;
        options.format = format;
        std::string bytes;
        RenderResult result = RenderWav(doc, options, bytes);
        ASSERT_TRUE(result.Done()) << result.error;
        // Two passes of 28 + 28 steps, and the one period before step 1: 113 * 42 = 4746 ms.
        EXPECT_EQ(result.schedule.endMs, (2 * 56 + 1) * 42);
        EXPECT_GT(result.tailMs, 100);  // the last note rings on
        EXPECT_LE(result.tailMs, kMaxTailMs);
        const Wav wav = ReadWav(bytes);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_EQ(wav.rate, 48000);
        EXPECT_EQ(wav.format, format == SampleFormat::Float32 ? 3 : 1);
        EXPECT_EQ(wav.bits, format == SampleFormat::Float32 ? 32 : 16);
        if (format == SampleFormat::Float32) {
            EXPECT_EQ(wav.factFrames, wav.left.size());
        }
        EXPECT_EQ(static_cast<long long>(wav.left.size()), result.frames);
        // At 48000 Hz a millisecond is exactly 48 frames, so no rounding enters: a tail of 1000 ms
        // would give 5746 * 48 = 275808 frames.
        EXPECT_EQ(result.frames, (result.schedule.endMs + result.tailMs) * 48);
        // The tail ends in silence, not in a cut.
        EXPECT_LT(std::abs(wav.left.back()), 1e-4f);
    }
}

TEST_F(OfflineRender, FailuresAndCancelLeaveNoFile) {
    test::TempDir dir;
    CBrevantaDoc doc = NewPattern(100);
    doc.Box(1, 1) = 1;

    RenderOptions missing;
    missing.soundfont = dir.File("missing.sf2");
    RenderResult result = RenderWavFile(doc, missing, dir.File("out.wav"));
    EXPECT_EQ(result.status, RenderStatus::Failed);
    EXPECT_NE(result.error.find("missing.sf2"), std::string::npos) << result.error;

    result = RenderWavFile(doc, RenderOptions{}, dir.File("no-folder/out.wav"));
    EXPECT_EQ(result.status, RenderStatus::Failed);
    EXPECT_NE(result.error.find("out.wav"), std::string::npos) << result.error;
    result = ExportMidiFile(doc, ExportOptions{}, dir.File("no-folder/out.mid"));
    EXPECT_EQ(result.status, RenderStatus::Failed);

    RenderOptions cancelled;
    int calls = 0;
    // Returning false asks the render to stop. The third call does so, and the count of exactly 3
    // below shows that progress is not called again afterwards.
    cancelled.progress = [&calls](double done) {
        EXPECT_GE(done, 0.0);
        EXPECT_LE(done, 1.0);
        return ++calls < 3;
    };
    result = RenderWavFile(doc, cancelled, dir.File("out.wav"));
    EXPECT_EQ(result.status, RenderStatus::Cancelled);
    EXPECT_EQ(calls, 3);

    // Checked once for all the attempts above: neither an output nor any leftover working file may
    // remain.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// The pattern's own file is never an export's output, by any name, and neither is its name
// while the pattern is not on disk (not saved yet, or removed since it was opened).
TEST_F(OfflineRender, ThePatternIsNeverTheOutput) {
    test::TempDir dir;
    CBrevantaDoc doc = NewPattern(100);
    doc.Box(1, 1) = 1;
    const std::string pattern = dir.File("p.beat");
    test::WriteFile(pattern, "pattern bytes");
    const std::string unsaved = dir.File("unsaved.beat");
    struct Case {
        std::string output;
        std::string kept;
    };
    // The output's spelling differs from the kept name in two cases. In the last one the folder
    // sub is never created, so the names must be matched without that folder existing.
    const Case cases[] = {
        {pattern, pattern},
        {dir.File("./p.beat"), pattern},
        {unsaved, unsaved},
        {dir.File("sub/../unsaved.beat"), unsaved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string refused =
            "cannot write \"" + c.output + "\": it is the pattern, which must not be written over";
        // The message quotes the output as the caller spelled it, not in a resolved form; both
        // exporters must give this same text when keep is set.
        EXPECT_EQ(RefuseOverPattern(c.output, c.kept), refused);
        RenderOptions render;
        render.keep = c.kept;
        RenderResult result = RenderWavFile(doc, render, c.output);
        EXPECT_EQ(result.status, RenderStatus::Failed);
        EXPECT_EQ(result.error, refused);
        ExportOptions midi;
        midi.keep = c.kept;
        result = ExportMidiFile(doc, midi, c.output);
        EXPECT_EQ(result.status, RenderStatus::Failed);
        EXPECT_EQ(result.error, refused);
        EXPECT_EQ(test::ReadFile(pattern), "pattern bytes");
        EXPECT_FALSE(std::filesystem::exists(unsaved));
    }
    // Another file beside it is written as ever.
    EXPECT_EQ(RefuseOverPattern(dir.File("p.mid"), pattern), "");
    ExportOptions midi;
    midi.keep = pattern;
    EXPECT_TRUE(ExportMidiFile(doc, midi, dir.File("p.mid")).Done());
}

// The file streamed to disk holds the bytes a render in memory gives; a render that a WAV file
// could not hold is refused at once, from the time limit for an endless pattern and from its
// own length for one that ends.
TEST_F(OfflineRender, FileIsTheRenderAndTooLongIsRefusedFirst) {
    test::TempDir dir;
    CBrevantaDoc doc = NewPattern(90);
    doc.Box(1, 3) = 1;
    EndAt(doc, 6);
    RenderOptions options;
    options.format = SampleFormat::Float32;
    options.sampleRate = kMaxRenderRate;
    // The limit alone would be far too long for a WAV file: 24 hours of 8-byte frames at 44100 Hz
    // already take about 30 GB, against the 4 GB its 32-bit sizes can state. The short pattern
    // must still render, being judged by its own length.
    options.timeLimitMs = 24LL * 60 * 60 * 1000;
    std::string bytes;
    ASSERT_TRUE(RenderWav(doc, options, bytes).Done());
    ASSERT_TRUE(RenderWavFile(doc, options, dir.File("out.wav")).Done());
    EXPECT_TRUE(test::ReadFile(dir.File("out.wav")) == bytes);

    CBrevantaDoc endless = NewPattern(90);
    endless.AppendRepeat(0, 1, -1);
    int calls = 0;
    options.progress = [&calls](double) {
        ++calls;
        // Never cancels, so the failure below can only come from the length.
        return true;
    };
    RenderResult result = RenderWavFile(endless, options, dir.File("out.wav"));
    EXPECT_EQ(result.status, RenderStatus::Failed);
    EXPECT_NE(result.error.find("too long for a WAV file"), std::string::npos) << result.error;
    EXPECT_EQ(calls, 1);  // before any sound
    // The refused render must also leave the earlier output at the same path untouched.
    EXPECT_TRUE(test::ReadFile(dir.File("out.wav")) == bytes);
}

// The soundfont the tests play where none is installed: FluidSynth loads it, and every one of
// the sixteen instruments sounds.
TEST(TestSoundfont, FluidSynthPlaysEveryInstrument) {
    EXPECT_EQ(CheckSoundfont(BREVANTA_TEST_SOUNDFONT, "--soundfont", false), "");
    constexpr int kRate = 44100;
    // The upper strip has eight lanes, so the sixteen instruments take two renders, 0 to 7 and
    // then 8 to 15.
    for (int first : {0, 8}) {
        CBrevantaDoc doc = NewPattern(70);
        for (int lane = 0; lane < 8; ++lane) {
            doc.m_instruments[static_cast<std::size_t>(lane)] = first + lane;
            // Notes fall on columns 1, 3, 5 up to 15, one lane each, so every instrument has two
            // steps, 256 ms, before the next one starts.
            doc.Box(1 + lane, 1 + 2 * lane) = 1;
        }
        EndAt(doc, 16);
        RenderOptions options;
        options.soundfont = BREVANTA_TEST_SOUNDFONT;
        options.format = SampleFormat::Float32;
        std::string bytes;
        const RenderResult result = RenderWav(doc, options, bytes);
        ASSERT_TRUE(result.Done()) << result.error;
        EXPECT_EQ(result.soundfont, BREVANTA_TEST_SOUNDFONT);
        const Wav wav = ReadWav(bytes);
        // Largest magnitude in the left channel from one sample up to, but not including, another.
        const auto peak = [&wav](long long from, long long to) {
            float most = 0.0f;
            for (long long i = from; i < to; ++i) {
                most = std::max(most, std::abs(wav.left.at(static_cast<std::size_t>(i))));
            }
            return most;
        };
        const long long window = kRate / 100;
        // The 128 ms here and below is the step period of tempo 70 and has to change along with
        // it.
        EXPECT_LT(peak(0, StepSample(1, 128, kRate)), 1e-4f);  // the resampler's ripple at most
        for (int lane = 0; lane < 8; ++lane) {
            SCOPED_TRACE("instrument " + std::to_string(first + lane));
            const long long onset = StepSample(1 + 2 * lane, 128, kRate);
            const float before = peak(onset - window, onset);
            const float after = peak(onset, onset + window);
            EXPECT_GT(after, 0.02f);
            // Being twice as loud as the 10 ms before its onset shows that the instrument itself
            // sounds, and not just the tail of the one before it.
            EXPECT_GT(after, 2 * before);
        }
    }
}

// The longest playback a WAV file holds, with the longest tail, and not a second more.
TEST(OfflineRenderLimits, MaxWavPlaybackFitsTheFormat) {
    for (int rate : {kMinRenderRate, 44100, kMaxRenderRate}) {
        for (SampleFormat format : {SampleFormat::Pcm16, SampleFormat::Float32}) {
            // Bytes of one stereo frame: two floats or two 16-bit samples.
            const long long frameBytes = format == SampleFormat::Float32 ? 8 : 4;
            const auto bytes = [&](long long ms) {
                return std::llround(static_cast<double>(ms) * rate / 1000.0) * frameBytes;
            };
            const long long max = MaxWavPlaybackMs(rate, format);
            // Bounds the answer from both sides: it fits with the longest tail added, yet lies
            // less than a second under the limit. The 64 bytes leave room for headers, which the
            // RIFF size counts too. For float at 48000 Hz, 384000 bytes a second, playback and
            // tail together come to about 11184 seconds.
            EXPECT_LE(bytes(max + kMaxTailMs + 1), 0xFFFFFFFFLL - 64) << rate;
            EXPECT_GT(bytes(max + kMaxTailMs + 1000), 0xFFFFFFFFLL - 64) << rate;
        }
    }
}

}  // namespace
}  // namespace brevanta::sound
