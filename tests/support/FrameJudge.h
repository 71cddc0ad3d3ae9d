#pragma once

// Judges where notes sounded in the frames a sound server played: each onset found to the
// sample by matching the note's own shape, placed on a fixed grid of the step period in the
// server's frames (no fitted slope), anchored once at the median offset; and the holes, runs
// of exact zeros where there should be sound.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace brevanta::testbed {

// One note as the program renders it offline at the recording's rate, its note-on at frame 0:
// its attack is what the recording is matched against, and the whole note (its tail too) says
// where there must be sound.
struct NoteShape {
    std::vector<float> whole;
    int attackFrames = 0;

    // The note in an offline render: from its frame `from` on, the first attackMs its
    // attack; empty when the render is silent.
    static NoteShape FromRender(std::vector<float> render, int rate, double attackMs = 8.0,
                                std::size_t from = 0);
    // Where a render's note begins to sound: a little before its first sample this loud
    // against its peak (the synth's output is not exactly silent before the note).
    static std::size_t SoundStart(const std::vector<float>& render, double level = 1e-3,
                                  std::size_t before = 64);
};

struct JudgeSettings {
    int rate = 48000;
    double periodMs = 24.0;
    // The steps that hold notes, counted from the play's first step, in order: note i is due
    // at the grid's frame anchor + steps[i] * period * rate.
    std::vector<std::int64_t> noteSteps;
    // A match this good (normalised cross-correlation, 1 is the shape itself) is the note.
    // The synth's notes played live differ a little from its offline render and from one
    // another: at 44.1 kHz they matched it by 0.7 to 0.8 (at 48 kHz by over 0.99).
    double minScore = 0.5;
    // How far from where it is expected a note is looked for; 0: up to 20 ms and less than
    // half the distance between two notes.
    int searchFrames = 0;
    // Runs of exact zeros at least this long where the notes' offline sound is not silent.
    int minHoleFrames = 8;
    // Frames [first, end) that never reached the recording (cycles the capture did not
    // run): no holes are counted there.
    std::vector<std::pair<std::int64_t, std::int64_t>> unrecorded;
};

struct JudgedNote {
    std::int64_t step = 0;
    bool heard = false;
    std::int64_t frame = -1;   // the onset in the recording: where the shape's frame 0 lies
    double score = 0.0;        // how well the shape matched there
    double errorFrames = 0.0;  // onset less its frame on the grid
};

struct Hole {
    std::int64_t first = 0;
    std::int64_t frames = 0;
};

struct Judgement {
    int rate = 48000;
    std::vector<JudgedNote> notes;
    int heard = 0;
    int missing = 0;
    double anchor = 0.0;  // the grid's frame of step 0
    double maxErrorFrames = 0.0;
    double p99ErrorFrames = 0.0;
    std::vector<Hole> holes;

    double MaxErrorMs() const { return maxErrorFrames * 1000.0 / rate; }
    double P99ErrorMs() const { return p99ErrorFrames * 1000.0 / rate; }
    // Notes whose onset lies more than this many frames off the grid.
    int NotesOff(double frames) const;
    // One line: heard, error p99 and max (frames, ms), holes.
    std::string Summary() const;
    // Where notes lie more than this off the grid (each move once), the notes missing and
    // the holes, one a line; at most maxLines.
    std::string Details(double frames, int maxLines = 40) const;
};

// Judges the notes in a recording of the server's frames (mono). The first note is found as
// the first sound that matches the shape; each next one near where it is expected from the
// last one found (so that a note walking off the grid is still found), and judged against
// the fixed grid.
Judgement JudgeOnsets(const std::vector<float>& recording, const NoteShape& shape,
                      const JudgeSettings& settings);

// The same for events whose frames are known exactly (JACK MIDI as the server passed it on):
// frames[i] belongs to note i, or is -1 for a note that never came.
Judgement JudgeFrames(const std::vector<std::int64_t>& frames, const JudgeSettings& settings);

// The steps that hold notes in `count` notes, one every `every` steps from step `first`.
std::vector<std::int64_t> EverySteps(int count, int every, int first = 0);

// Mono (the channels' mean, or the one channel given) of a 16-bit or 32-bit float WAV file,
// its rate in *rate; empty when it cannot be read.
std::vector<float> ReadWavMono(const std::string& path, int* rate, int channel = -1);
// Writes mono 32-bit float samples as a WAV file.
bool WriteWavMono(const std::string& path, const std::vector<float>& samples, int rate);

}  // namespace brevanta::testbed
