/*
 * Finds note onsets and holes in a recording and scores them against a fixed step grid. The audio
 * path looks for a first loud sound that correlates with the note's attack, then steps from note
 * to note, searching a small window around each expected frame. The known-frame path skips the
 * search and takes the frames as given. Both fill the same list of notes and hand it to
 * PlaceOnGrid, which needs the heard flags, steps and frames set before it derives the anchor and
 * errors. Hole detection comes last, because it rebuilds the expected sound from the onsets found.
 * The WAV helpers read and write the sample vectors this works on.
 */
#include "FrameJudge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace brevanta::testbed {

namespace {

// The seed of the first note: the first sample this loud against the attack's peak.
constexpr double kSeedLevel = 0.2;
// Where the notes' offline sound is quieter than this share of the attack's peak, a run of
// zeros may be the sound's own end (a server that writes 16-bit samples rounds it away).
constexpr double kSoundLevel = 1e-3;

// Largest absolute sample in [from, to). The end is clamped to the vector's size, and an empty
// range gives 0, which callers take as silence.
double Peak(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    double peak = 0.0;
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i) {
        peak = std::max(peak, static_cast<double>(std::fabs(samples[i])));
    }
    return peak;
}

// The default means that no placement was possible. It is also what makes a search that found
// nothing fail the minScore test.
struct Match {
    std::int64_t lag = -1;
    double score = -1.0;
};

// The lag within [from, to] at which the attack matches the recording best (normalised
// cross-correlation).
Match BestMatch(const std::vector<float>& recording, const NoteShape& shape, std::int64_t from,
                std::int64_t to) {
    // The score is divided by both energies, so a recording's volume does not change it. Its sign
    // is kept: an inverted copy of the attack scores near -1 and is not taken as the note.
    Match best;
    const auto length = static_cast<std::int64_t>(shape.attackFrames);
    const auto size = static_cast<std::int64_t>(recording.size());
    from = std::max<std::int64_t>(0, from);
    // The whole attack must fit in the recording, so the last usable lag is size - length. A
    // recording shorter than the attack leaves from > to, and the default match is returned.
    to = std::min(to, size - length);
    double shapeEnergy = 0.0;
    for (std::int64_t i = 0; i < length; ++i) {
        shapeEnergy += static_cast<double>(shape.whole[i]) * shape.whole[i];
    }
    if (from > to || shapeEnergy <= 0.0) {
        return best;
    }
    double energy = 0.0;
    for (std::int64_t i = 0; i < length; ++i) {
        energy += static_cast<double>(recording[from + i]) * recording[from + i];
    }
    // The window's energy is carried from lag to lag by dropping the sample that leaves and adding
    // the one that enters. Only the dot product is summed anew for each lag.
    for (std::int64_t lag = from; lag <= to; ++lag) {
        if (lag > from) {
            const double out = recording[lag - 1];
            const double in = recording[lag + length - 1];
            // Rounding in the running sum can take it slightly below zero after a loud passage,
            // and the square root below must not see that.
            energy = std::max(0.0, energy - out * out + in * in);
        }
        double dot = 0.0;
        for (std::int64_t i = 0; i < length; ++i) {
            dot += static_cast<double>(recording[lag + i]) * shape.whole[i];
        }
        // A silent window scores 0 rather than dividing by zero.
        const double score = energy > 0.0 ? dot / std::sqrt(energy * shapeEnergy) : 0.0;
        // Strictly greater, so of equal scores the earliest lag wins.
        if (score > best.score) {
            best = {lag, score};
        }
    }
    return best;
}

// Nearest rank, without interpolation: the result is a value that occurs. For 50 values and a
// share of 0.99 the rank is ceil(49.5) - 1 = 49, the largest, so below 100 notes the p99 equals
// the maximum. Takes a copy because it sorts.
double Percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())) - 1.0);
    return values[std::min(rank, values.size() - 1)];
}

// The grid's anchor at the median offset of the notes heard, and each note's error from it.
void PlaceOnGrid(Judgement& judgement, double periodFrames) {
    // Each heard note votes for where step 0 lies. With a period of 1152 frames, steps 0, 1, 2
    // heard at 100, 1252, 2409 give offsets 100, 100, 105: the anchor is 100 and the errors are 0,
    // 0, 5. One late note does not shift the grid for the others.
    std::vector<double> offsets;
    for (const JudgedNote& note : judgement.notes) {
        if (note.heard) {
            offsets.push_back(static_cast<double>(note.frame) -
                              static_cast<double>(note.step) * periodFrames);
        }
    }
    judgement.heard = static_cast<int>(offsets.size());
    judgement.missing = static_cast<int>(judgement.notes.size()) - judgement.heard;
    // With nothing heard there is no median to take, and the anchor and errors keep their zeros.
    // Read them together with the heard count.
    if (offsets.empty()) {
        return;
    }
    std::sort(offsets.begin(), offsets.end());
    // The lower middle of an even count: an offset that a note really has, so that notes all
    // on one frame line show 0 (a mean of two middles would show them half a frame off).
    judgement.anchor = offsets[(offsets.size() - 1) / 2];
    std::vector<double> errors;
    for (JudgedNote& note : judgement.notes) {
        if (note.heard) {
            note.errorFrames = static_cast<double>(note.frame) - judgement.anchor -
                               static_cast<double>(note.step) * periodFrames;
            errors.push_back(std::fabs(note.errorFrames));
        }
    }
    judgement.maxErrorFrames = Percentile(errors, 1.0);
    judgement.p99ErrorFrames = Percentile(errors, 0.99);
}

// Both ranges are half open, so ranges that only touch do not overlap: [10, 20) and [20, 30) share
// no frame. One shared frame is enough to excuse the whole run.
bool Unrecorded(const JudgeSettings& settings, std::int64_t first, std::int64_t end) {
    return std::any_of(
        settings.unrecorded.begin(), settings.unrecorded.end(),
        [&](const auto& range) { return first < range.second && range.first < end; });
}

}  // namespace

std::size_t NoteShape::SoundStart(const std::vector<float>& render, double level,
                                  std::size_t before) {
    const double peak = Peak(render, 0, render.size());
    std::size_t at = 0;
    // A silent render has a peak of 0, so the threshold is 0 too and the loop stops at the first
    // sample.
    while (at < render.size() && std::fabs(render[at]) < level * peak) {
        ++at;
    }
    // Clamped at the render's start: a first loud sample at 500 with 64 before gives 436, one at
    // 40 gives 0.
    return at > before ? at - before : 0;
}

NoteShape NoteShape::FromRender(std::vector<float> render, int rate, double attackMs,
                                std::size_t from) {
    NoteShape shape;
    render.erase(render.begin(),
                 render.begin() + static_cast<std::ptrdiff_t>(std::min(from, render.size())));
    // The empty shape keeps attackFrames at 0, which JudgeOnsets reads as nothing to match and
    // reports every note missing.
    if (Peak(render, 0, render.size()) <= 0.0) {
        return shape;
    }
    // The attack never exceeds the render, which keeps the indexing into `whole` within bounds
    // when matching. At 44100 Hz, 8 ms is 352.8 and rounds to 353 frames.
    shape.attackFrames = std::min(static_cast<int>(render.size()),
                                  static_cast<int>(std::lround(attackMs * rate / 1000.0)));
    shape.whole = std::move(render);
    return shape;
}

// Missing notes are not counted here, and a note exactly `frames` off still counts as on the grid.
int Judgement::NotesOff(double frames) const {
    return static_cast<int>(std::count_if(notes.begin(), notes.end(), [&](const JudgedNote& n) {
        return n.heard && std::fabs(n.errorFrames) > frames;
    }));
}

std::string Judgement::Summary() const {
    std::int64_t holeFrames = 0;
    for (const Hole& hole : holes) {
        holeFrames += hole.frames;
    }
    char line[256];
    std::snprintf(line, sizeof line,
                  "%d/%zu heard, onset error p99 %.1f max %.1f frames (%.2f / %.2f ms), "
                  "%zu holes (%.1f ms)",
                  heard, notes.size(), p99ErrorFrames, maxErrorFrames, P99ErrorMs(), MaxErrorMs(),
                  holes.size(), static_cast<double>(holeFrames) * 1000.0 / rate);
    return line;
}

std::string Judgement::Details(double frames, int maxLines) const {
    std::string text;
    int lines = 0;
    const auto add = [&](const char* line) {
        // The counter goes on past the limit so that the closing line can tell how many were left
        // out: 45 lines with a limit of 40 end in "(5 lines more)".
        if (lines++ < maxLines) {
            text += line;
        }
    };
    // A note off the grid once per move: where notes walk, each step of the walk.
    double previous = 0.0;
    for (const JudgedNote& note : notes) {
        char line[160];
        if (!note.heard) {
            std::snprintf(line, sizeof line, "step %lld: missing (best match %.2f)\n",
                          static_cast<long long>(note.step), note.score);
            add(line);
            continue;
        }
        // Errors are compared exactly with the previous heard note's. With a tolerance of 1,
        // errors of 0, 64, 64, 0 give one line at the second note and one "on the grid again" line
        // at the fourth. A missing note leaves `previous` as it was.
        if (std::fabs(note.errorFrames) > frames && note.errorFrames != previous) {
            std::snprintf(line, sizeof line,
                          "step %lld: frame %lld, %+.1f frames (%+.2f ms) off, and the notes "
                          "after it until the next line\n",
                          static_cast<long long>(note.step), static_cast<long long>(note.frame),
                          note.errorFrames, note.errorFrames * 1000.0 / rate);
            add(line);
        } else if (std::fabs(note.errorFrames) <= frames && std::fabs(previous) > frames) {
            std::snprintf(line, sizeof line, "step %lld: on the grid again (%+.1f frames)\n",
                          static_cast<long long>(note.step), note.errorFrames);
            add(line);
        }
        previous = note.errorFrames;
    }
    for (const Hole& hole : holes) {
        char line[120];
        std::snprintf(line, sizeof line, "hole at frame %lld: %lld frames (%.2f ms)\n",
                      static_cast<long long>(hole.first), static_cast<long long>(hole.frames),
                      static_cast<double>(hole.frames) * 1000.0 / rate);
        add(line);
    }
    if (lines > maxLines) {
        text += "(" + std::to_string(lines - maxLines) + " lines more)\n";
    }
    return text;
}

Judgement JudgeOnsets(const std::vector<float>& recording, const NoteShape& shape,
                      const JudgeSettings& settings) {
    Judgement judgement;
    judgement.rate = settings.rate;
    const double periodFrames = settings.periodMs * settings.rate / 1000.0;
    // Steps are counted from the first note, so the anchor is the first note's place on the grid
    // whatever step the play began with.
    for (std::int64_t step : settings.noteSteps) {
        judgement.notes.push_back({step - settings.noteSteps.front()});
    }
    if (judgement.notes.empty() || shape.attackFrames <= 0) {
        judgement.missing = static_cast<int>(judgement.notes.size());
        return judgement;
    }
    // The tightest spacing between neighbouring notes limits the search window. The steps must be
    // in ascending order for these differences to be positive.
    std::int64_t closest = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 1; i < judgement.notes.size(); ++i) {
        closest = std::min(closest, judgement.notes[i].step - judgement.notes[i - 1].step);
    }
    // A single note has no neighbour, so a huge spacing leaves the 20 ms limit to decide.
    const double spacing = closest == std::numeric_limits<std::int64_t>::max()
                               ? 1e9
                               : static_cast<double>(closest) * periodFrames;
    // At 48000 Hz with 24 ms steps, a note on each step is 1152 frames from the next, and the
    // window is 518 frames either way. With a note every four steps, 20 ms is the smaller bound
    // and gives 960. Staying under half the spacing keeps a note from being matched to its
    // neighbour.
    const std::int64_t search =
        settings.searchFrames > 0
            ? settings.searchFrames
            : static_cast<std::int64_t>(std::min(0.45 * spacing, settings.rate * 0.020));

    // The first note: the first sound loud enough that the attack matches it.
    const double attackPeak = Peak(shape.whole, 0, static_cast<std::size_t>(shape.attackFrames));
    std::int64_t seedInShape = 0;
    // Ends within the attack, since the peak sample itself is not below a fifth of the peak.
    while (std::fabs(shape.whole[seedInShape]) < kSeedLevel * attackPeak) {
        ++seedInShape;
    }
    const auto size = static_cast<std::int64_t>(recording.size());
    double recordingPeak = 0.0;
    for (float sample : recording) {
        recordingPeak = std::max(recordingPeak, static_cast<double>(std::fabs(sample)));
    }
    // The recording's level against the render's (a server's volume) sets the seed's level.
    Match first;
    // A sample is tried once it reaches a tenth of the recording's peak. An all-zero recording
    // skips the loop and ends as all notes missing.
    for (std::int64_t at = 0; at < size && recordingPeak > 0.0; ++at) {
        if (std::fabs(recording[at]) < kSeedLevel * recordingPeak * 0.5) {
            continue;
        }
        // Assumes this loud sample is the shape's seed sample, which gives a rough onset. The
        // search of half an attack either way then corrects it.
        const std::int64_t lag = at - seedInShape;
        const Match found =
            BestMatch(recording, shape, lag - shape.attackFrames / 2, lag + shape.attackFrames / 2);
        if (found.score >= settings.minScore) {
            first = found;
            break;
        }
        // Moves on past a sound that is not the note, such as a click, instead of correlating
        // again at each of its samples. With a 384-frame attack the next try is at least 385
        // frames later, so its window can begin right where this one ended.
        at += shape.attackFrames;
    }
    if (first.lag < 0) {
        judgement.missing = static_cast<int>(judgement.notes.size());
        return judgement;
    }
    judgement.notes[0].heard = true;
    judgement.notes[0].frame = first.lag;
    judgement.notes[0].score = first.score;
    // Points into the notes vector, so nothing may be added to it from here on.
    const JudgedNote* last = &judgement.notes[0];
    for (std::size_t i = 1; i < judgement.notes.size(); ++i) {
        JudgedNote& note = judgement.notes[i];
        // Counted from the last note heard, so a missing note does not break the chain: after step
        // 4 at frame 5000, step 6 is expected at 5000 + 2 * 1152 = 7304.
        const std::int64_t expected =
            last->frame + std::llround(static_cast<double>(note.step - last->step) * periodFrames);
        const Match found = BestMatch(recording, shape, expected - search, expected + search);
        // Kept for missing notes too, since Details prints it as the best match. It stays -1 when
        // the window lies outside the recording.
        note.score = found.score;
        if (found.score >= settings.minScore) {
            note.heard = true;
            note.frame = found.lag;
            last = &note;
        }
    }
    PlaceOnGrid(judgement, periodFrames);

    // The sound of the notes heard as rendered offline, each where it was heard: where it is
    // not silent, a run of exact zeros is a hole (a note missing is counted as such, not as a
    // hole). From the first onset to the last note's attack: what follows the last note (its
    // tail, cut when playback ends) is not judged.
    std::vector<float> expected(recording.size(), 0.0f);
    std::int64_t end = 0;
    for (const JudgedNote& note : judgement.notes) {
        if (!note.heard) {
            continue;
        }
        // Absolute values are added, so overlapping notes cannot cancel each other and make a
        // place look silent where sound is due.
        for (std::size_t k = 0; k < shape.whole.size(); ++k) {
            const std::int64_t frame = note.frame + static_cast<std::int64_t>(k);
            if (frame < size) {
                expected[frame] += std::fabs(shape.whole[k]);
            }
        }
        end = std::max(end, note.frame + shape.attackFrames);
    }
    const double level = kSoundLevel * attackPeak;
    end = std::min(end, size);
    // The step is in the body: one frame past a sounding sample, or to the end of a run of zeros.
    for (std::int64_t at = std::max<std::int64_t>(0, judgement.notes[0].frame); at < end;) {
        if (recording[at] != 0.0f) {
            ++at;
            continue;
        }
        std::int64_t run = at;
        bool sound = false;
        while (run < end && recording[run] == 0.0f) {
            // One frame of expected sound anywhere in the run is enough; the run may begin or end
            // in a quiet part.
            sound = sound || expected[run] >= level;
            ++run;
        }
        // With the default minimum of 8, seven zeros in a row are passed over, so a wave that
        // merely touches zero is not reported.
        if (run - at >= settings.minHoleFrames && sound && !Unrecorded(settings, at, run)) {
            judgement.holes.push_back({at, run - at});
        }
        at = run;
    }
    return judgement;
}

// There is no search here: a note counts as heard if its entry exists and is not negative, with a
// score of 1. A list shorter than the steps leaves the rest missing, extra entries are ignored,
// and no holes are looked for.
Judgement JudgeFrames(const std::vector<std::int64_t>& frames, const JudgeSettings& settings) {
    Judgement judgement;
    judgement.rate = settings.rate;
    for (std::size_t i = 0; i < settings.noteSteps.size(); ++i) {
        JudgedNote note;
        note.step = settings.noteSteps[i] - settings.noteSteps.front();
        note.heard = i < frames.size() && frames[i] >= 0;
        note.frame = note.heard ? frames[i] : -1;
        note.score = note.heard ? 1.0 : 0.0;
        judgement.notes.push_back(note);
    }
    PlaceOnGrid(judgement, settings.periodMs * settings.rate / 1000.0);
    return judgement;
}

// Widened before multiplying, so long plays do not overflow int. Three notes every 4 steps from
// step 2 give 2, 6, 10; a count of zero or less gives none.
std::vector<std::int64_t> EverySteps(int count, int every, int first) {
    std::vector<std::int64_t> steps;
    for (int i = 0; i < count; ++i) {
        steps.push_back(first + static_cast<std::int64_t>(i) * every);
    }
    return steps;
}

// Walks the RIFF chunks and skips those it does not know. The format chunk must come before the
// data, because samples are decoded with the width and channel count it gave. Values are copied
// straight from the file's little-endian bytes, so the host must be little-endian too.
std::vector<float> ReadWavMono(const std::string& path, int* rate, int channel) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> mono;
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
        return mono;
    }
    int format = 0;
    int channels = 0;
    int bits = 0;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        const char* body = &bytes[at + 8];
        // A chunk may claim more bytes than the file holds, as when a recording was cut off; only
        // those present are read.
        const std::size_t available = std::min<std::size_t>(size, bytes.size() - at - 8);
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && available >= 16) {
            std::uint16_t tag = 0;
            std::uint16_t count = 0;
            std::uint16_t width = 0;
            std::uint32_t frames = 0;
            std::memcpy(&tag, body, 2);
            std::memcpy(&count, body + 2, 2);
            std::memcpy(&frames, body + 4, 4);
            std::memcpy(&width, body + 14, 2);
            // The extensible tag does not itself name the sample type, so the width decides: 32
            // bits is taken as float, other widths as integer.
            format = tag == 0xFFFE ? (width == 32 ? 3 : 1) : tag;
            channels = count;
            bits = width;
            if (rate) {
                *rate = static_cast<int>(frames);
            }
        } else if (std::memcmp(&bytes[at], "data", 4) == 0 && channels > 0 &&
                   (bits == 16 || (bits == 32 && format == 3))) {
            const std::size_t sampleBytes = static_cast<std::size_t>(bits) / 8;
            const std::size_t frameBytes = sampleBytes * static_cast<std::size_t>(channels);
            // A last frame that lacks some of its channels is dropped.
            for (std::size_t i = 0; i + frameBytes <= available; i += frameBytes) {
                double sum = 0.0;
                for (int c = 0; c < channels; ++c) {
                    const char* sample = body + i + static_cast<std::size_t>(c) * sampleBytes;
                    if (bits == 32) {
                        float value = 0;
                        std::memcpy(&value, sample, 4);
                        sum += value;
                    } else {
                        std::int16_t value = 0;
                        std::memcpy(&value, sample, 2);
                        // Scales to [-1, 1): -32768 becomes -1.0 and 16384 becomes 0.5.
                        sum += value / 32768.0;
                    }
                }
                mono.push_back(static_cast<float>(sum / channels));
                // The chosen channel replaces the mean just stored. A channel number the file does
                // not have leaves the mean in place.
                if (channel >= 0 && channel < channels) {
                    const char* sample = body + i + static_cast<std::size_t>(channel) * sampleBytes;
                    float value = 0;
                    if (bits == 32) {
                        std::memcpy(&value, sample, 4);
                    } else {
                        std::int16_t integer = 0;
                        std::memcpy(&integer, sample, 2);
                        value = static_cast<float>(integer / 32768.0);
                    }
                    mono.back() = value;
                }
            }
        }
        at += 8 + size + (size & 1);
    }
    return mono;
}

bool WriteWavMono(const std::string& path, const std::vector<float>& samples, int rate) {
    std::ofstream out(path, std::ios::binary);
    const auto data = static_cast<std::uint32_t>(samples.size() * sizeof(float));
    const auto put32 = [&](std::uint32_t value) { out.write(reinterpret_cast<char*>(&value), 4); };
    const auto put16 = [&](std::uint16_t value) { out.write(reinterpret_cast<char*>(&value), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 bytes for "WAVE", 24 for the format chunk
    // and 8 for the data chunk's header make 36.
    put32(36 + data);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(3);  // IEEE float
    put16(1);
    put32(static_cast<std::uint32_t>(rate));
    // Bytes per second, then below it bytes per frame and bits per sample. All three follow from
    // one channel of 4-byte floats and must change together.
    put32(static_cast<std::uint32_t>(rate) * 4);
    put16(4);
    put16(32);
    out.write("data", 4);
    put32(data);
    out.write(reinterpret_cast<const char*>(samples.data()), data);
    // A path that could not be opened leaves the stream failed through all the writes, so this one
    // test covers that too.
    return static_cast<bool>(out);
}

}  // namespace brevanta::testbed
