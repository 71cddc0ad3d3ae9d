// The test bed's judge of where notes sounded in a server's frames, on signals made here: a
// note's shape placed at known frames, late notes, a walk, holes cut in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "FrameJudge.h"

namespace brevanta::testbed {
namespace {

// A drum-like note: a short rise, then noise that dies away over 100 ms (never exactly zero
// within it), so that notes 24 ms apart overlap as a pattern's do.
std::vector<float> Note(int rate) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const int length = rate / 10;
    std::vector<float> note(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        const float rise = std::min(1.0f, static_cast<float>(i) / 40.0f);
        const float decay = std::exp(-static_cast<float>(i) / (0.02f * static_cast<float>(rate)));
        const float value = 0.5f * rise * decay * noise(random);
        note[static_cast<std::size_t>(i)] = value == 0.0f ? 1e-6f : value;
    }
    return note;
}

// The notes' sound: the note at each frame, after `lead` frames of silence.
std::vector<float> Play(const std::vector<float>& note, const std::vector<std::int64_t>& frames,
                        float gain = 1.0f) {
    std::int64_t end = 0;
    for (std::int64_t frame : frames) {
        end = std::max(end, frame + static_cast<std::int64_t>(note.size()));
    }
    std::vector<float> sound(static_cast<std::size_t>(end + 1000), 0.0f);
    for (std::int64_t frame : frames) {
        for (std::size_t k = 0; k < note.size(); ++k) {
            sound[static_cast<std::size_t>(frame) + k] += gain * note[k];
        }
    }
    return sound;
}

struct Grid {
    int rate;
    double periodMs;
    int notes;
    int every;  // steps between notes
    std::int64_t start;

    JudgeSettings Settings() const {
        JudgeSettings settings;
        settings.rate = rate;
        settings.periodMs = periodMs;
        settings.noteSteps = EverySteps(notes, every);
        return settings;
    }
    // Each note's frame on the grid, rounded to the frame as a player places it.
    std::vector<std::int64_t> Frames() const {
        std::vector<std::int64_t> frames;
        for (int i = 0; i < notes; ++i) {
            frames.push_back(start + std::llround(i * every * periodMs * rate / 1000.0));
        }
        return frames;
    }
};

TEST(FrameJudge, NotesOnTheirFramesAreExactAtEveryRate) {
    // 24 ms at 44.1 kHz is 1 058.4 frames: a note placed on its rounded frame is at most half a
    // frame off.
    const struct {
        Grid grid;
        double most;
    } cases[] = {
        {{48000, 24.0, 200, 2, 4321}, 0.0},
        {{44100, 24.0, 200, 2, 999}, 0.5},
        {{48000, 56.0, 60, 1, 17}, 0.0},
        {{44100, 128.0, 30, 3, 64}, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.grid.rate) + " Hz, " + std::to_string(c.grid.periodMs));
        const std::vector<float> note = Note(c.grid.rate);
        const NoteShape shape = NoteShape::FromRender(note, c.grid.rate);
        // Quieter than the render, as a server's volume makes it, with a little noise.
        std::vector<float> sound = Play(note, c.grid.Frames(), 0.3f);
        std::mt19937 random(11);
        std::uniform_real_distribution<float> noise(-1e-4f, 1e-4f);
        for (float& sample : sound) {
            sample += noise(random);
        }
        const Judgement judged = JudgeOnsets(sound, shape, c.grid.Settings());
        EXPECT_EQ(judged.heard, c.grid.notes) << judged.Details(0.5);
        EXPECT_EQ(judged.missing, 0);
        EXPECT_LE(judged.maxErrorFrames, c.most) << judged.Details(c.most);
        EXPECT_TRUE(judged.holes.empty()) << judged.Details(c.most);
        ASSERT_FALSE(judged.notes.empty());
        EXPECT_EQ(judged.notes.front().frame, c.grid.start);
    }
}

// Notes off the grid show by how much, in frames and ms, each against the fixed grid: a
// single late note; and a walk of 64 frames every 25 notes, which a grid fitted to the notes
// would hide in its slope.
TEST(FrameJudge, LateNotesAndAWalkShowAgainstTheFixedGrid) {
    const Grid grid{48000, 24.0, 200, 2, 5000};
    const std::vector<float> note = Note(grid.rate);
    const NoteShape shape = NoteShape::FromRender(note, grid.rate);

    std::vector<std::int64_t> late = grid.Frames();
    late[77] += 96;  // 2 ms
    Judgement judged = JudgeOnsets(Play(note, late), shape, grid.Settings());
    EXPECT_EQ(judged.heard, grid.notes);
    EXPECT_EQ(judged.NotesOff(0.0), 1) << judged.Details(0.0);
    EXPECT_EQ(judged.notes[77].errorFrames, 96.0);
    EXPECT_DOUBLE_EQ(judged.MaxErrorMs(), 2.0);
    EXPECT_EQ(judged.p99ErrorFrames, 0.0);  // one note in 200 is less than the outer 1 %

    std::vector<std::int64_t> walk = grid.Frames();
    for (std::size_t i = 0; i < walk.size(); ++i) {
        walk[i] += 64 * static_cast<std::int64_t>(i / 25);
    }
    judged = JudgeOnsets(Play(note, walk), shape, grid.Settings());
    EXPECT_EQ(judged.heard, grid.notes) << judged.Details(0.0);
    // Eight stretches 0, 64, ..., 448 frames late; the anchor at the median note's (its
    // stretch's, 192 or 256): the ends lie 256 and 192 frames off either side.
    EXPECT_EQ(judged.notes.front().errorFrames, -192.0);
    EXPECT_EQ(judged.notes.back().errorFrames, 256.0);
    EXPECT_EQ(judged.maxErrorFrames, 256.0);
    EXPECT_GT(judged.NotesOff(1.0), 150);
}

// A note that never came is missing, and the notes after it are still found on their frames;
// a note played twice as loud or alone after a pause is found all the same.
TEST(FrameJudge, AMissingNoteIsCountedAndTheRestStillFound) {
    const Grid grid{48000, 24.0, 100, 2, 3000};
    const std::vector<float> note = Note(grid.rate);
    std::vector<std::int64_t> frames = grid.Frames();
    frames.erase(frames.begin() + 40, frames.begin() + 43);  // notes 40 to 42
    const Judgement judged =
        JudgeOnsets(Play(note, frames), NoteShape::FromRender(note, grid.rate), grid.Settings());
    EXPECT_EQ(judged.heard, 97);
    EXPECT_EQ(judged.missing, 3);
    for (int i : {40, 41, 42}) {
        EXPECT_FALSE(judged.notes[static_cast<std::size_t>(i)].heard) << i;
    }
    EXPECT_EQ(judged.maxErrorFrames, 0.0) << judged.Details(0.0);
    EXPECT_TRUE(judged.holes.empty());
}

// Holes: runs of exact zeros where the notes sound. One cut in the middle of the notes, one
// short one, one where nothing sounds (between sparse notes) and one after the last note's
// attack (its tail cut when playback ends, not judged), one where the capture ran no cycle.
TEST(FrameJudge, RunsOfZerosInsideTheSoundAreHoles) {
    const Grid grid{48000, 24.0, 100, 2, 2000};
    const std::vector<float> note = Note(grid.rate);
    const NoteShape shape = NoteShape::FromRender(note, grid.rate);
    std::vector<float> sound = Play(note, grid.Frames());
    const auto cut = [&](std::int64_t from, std::int64_t frames) {
        std::fill(sound.begin() + from, sound.begin() + from + frames, 0.0f);
    };
    const std::int64_t last = grid.Frames().back();
    cut(50000, 480);         // 10 ms, between two notes' attacks
    cut(80000, 4);           // shorter than a hole
    cut(last + 2000, 3000);  // the last note's tail
    cut(120000, 300);        // a cycle not recorded
    JudgeSettings settings = grid.Settings();
    settings.unrecorded = {{120000, 120300}};
    const Judgement judged = JudgeOnsets(sound, shape, settings);
    ASSERT_EQ(judged.holes.size(), 1u) << judged.Details(0.0);
    EXPECT_EQ(judged.holes[0].first, 50000);
    EXPECT_EQ(judged.holes[0].frames, 480);
    EXPECT_NE(judged.Summary().find("1 holes (10.0 ms)"), std::string::npos) << judged.Summary();

    // Notes far apart whose sound ends between them: the silence between is no hole.
    const Grid sparse{48000, 24.0, 10, 10, 2000};
    std::vector<float> shortNote(note.begin(), note.begin() + 2400);
    const Judgement apart = JudgeOnsets(Play(shortNote, sparse.Frames()),
                                        NoteShape::FromRender(shortNote, 48000), sparse.Settings());
    EXPECT_EQ(apart.heard, 10);
    EXPECT_TRUE(apart.holes.empty()) << apart.Details(0.0);
}

// Events whose frames are known (JACK MIDI): exact, one off by a frame, one never sent.
TEST(FrameJudge, EventFramesAreJudgedOnTheSameGrid) {
    const Grid grid{48000, 24.0, 50, 1, 777};
    std::vector<std::int64_t> frames = grid.Frames();
    Judgement judged = JudgeFrames(frames, grid.Settings());
    EXPECT_EQ(judged.heard, 50);
    EXPECT_EQ(judged.maxErrorFrames, 0.0);
    EXPECT_EQ(judged.anchor, 777.0);
    frames[10] += 3;
    frames[20] = -1;
    judged = JudgeFrames(frames, grid.Settings());
    EXPECT_EQ(judged.heard, 49);
    EXPECT_EQ(judged.missing, 1);
    EXPECT_EQ(judged.maxErrorFrames, 3.0);
    EXPECT_EQ(judged.NotesOff(0.0), 1);
}

}  // namespace
}  // namespace brevanta::testbed
