/*
 * Runs the CLI's "export" and "render" commands on sample patterns and judges the files they
 * leave, their exit status and their stderr. MIDI files are read back by a separate Python script
 * and compared with what "steps" prints, while WAV files are checked by header fields and length.
 * Each test works in its own TempDir, whose listing shows whether anything extra was left behind.
 * Checks that need python3-mido or a General MIDI soundfont are skipped when these are not
 * installed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "CliRunner.h"

namespace brevanta::test {
namespace {

// Lists hidden files and subfolders too, but not what subfolders hold, so a forgotten temporary
// file shows up in the comparison. The order is the one directory_iterator gives, which is
// unspecified.
std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Debian's own interpreter, where python3-mido lives, rather than whatever is first on PATH.
std::string Python() {
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

bool HaveMido() {
    // The result is 0 only if the shell ran and the import worked, so a missing interpreter counts
    // as no mido as well.
    return std::system((Python() + " -c 'import mido' 2>/dev/null").c_str()) == 0;
}

// What read_midi.py, an independent reader, finds in a MIDI file.
std::vector<std::string> ReadMidi(const std::string& path) {
    // The script's stderr is merged into its output so that a Python traceback appears in the
    // failure message at pclose.
    const std::string command =
        Python() + " '" + BREVANTA_TEST_SOURCE + "/cli/read_midi.py' " + Quote(path) + " 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return {};
    }
    char buffer[4096];
    std::size_t n;
    // Reads to the end of the output before pclose, so the script is never cut off while still
    // writing.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(pclose(pipe), 0) << out;
    return SplitLines(out);
}

// The notes of `steps` as read_midi.py prints them: velocity 0 sounds nothing and is left out.
std::vector<std::string> SoundingNotes(const std::vector<std::string>& steps) {
    std::vector<std::string> notes;
    for (const std::string& line : steps) {
        std::istringstream in(line);
        // A line is time, strip, column, then note:velocity pairs. With time 84, the pairs 42:0
        // and 38:100 give the single entry "84 10 38:100".
        std::string ms, strip, column, note;
        in >> ms >> strip >> column;
        while (in >> note) {
            // The whole suffix from the colon is compared, so velocities such as 10 or 100 are not
            // taken for 0. Each pair must hold a colon, since substr throws without one.
            if (note.substr(note.find(':')) != ":0") {
                notes.push_back(ms + " 10 " + note);
            }
        }
    }
    return notes;
}

TEST(ExportCommand, IndependentReaderFindsTheNotesOfSteps) {
    if (!HaveMido()) {
        GTEST_SKIP() << "python3-mido is not installed";
    }
    struct Case {
        const char* file;
        int loops;
        int steps;  // steps in those passes
        // Milliseconds per step. The tempo line expects it times 1000, in microseconds: 42 gives
        // 42000.
        int period;
        const char* signature;
    };
    const Case cases[] = {
        // A section from the start played twice, velocity-0 and 2 boxes: 64 steps a pass.
        {"render-groove.beat", 2, 128, 42, "4/4"},
        // The end point stops at step 36, whatever the loops; tempo 150 plays as 15.
        {"end-lower.beat", 3, 36, 2632, "4/4"},
        // Ten beats to the bar, 20 used columns a strip.
        {"fast-ten.beat", 1, 40, 24, "10/4"},
        {"new-pattern.beat", 1, 56, 128, "4/4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        const std::string out = dir.File("out.mid");
        CliResult r =
            RunCli({"export", TestDataPath(c.file), "-o", out, "--loops", std::to_string(c.loops)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The output must be the only file in the folder, with no temporary file beside it.
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.mid"});

        CliResult steps =
            RunCli({"steps", TestDataPath(c.file), "--count", std::to_string(c.steps)});
        ASSERT_EQ(steps.exitCode, 0);
        std::vector<std::string> stepLines = SplitLines(steps.out);
        // A closing "end" line is not a step, so it is dropped before the lines are counted.
        if (!stepLines.empty() && stepLines.back() == "end") {
            stepLines.pop_back();
        }
        ASSERT_EQ(stepLines.size(), static_cast<std::size_t>(c.steps));

        std::vector<std::string> read = ReadMidi(out);
        // Two lines at the front and two at the back are taken off below; with fewer than four the
        // iterator range for the notes would be invalid.
        ASSERT_GE(read.size(), 4u);
        EXPECT_EQ(read[0], "format 0 tracks 1");
        EXPECT_EQ(read[1], "tempo " + std::to_string(c.period * 1000) + " time " + c.signature);
        // The file lasts one step longer than the steps played: 128 steps of 42 ms end at 129 * 42
        // = 5418.
        EXPECT_EQ(read[read.size() - 2], "end " + std::to_string((c.steps + 1) * c.period));
        EXPECT_EQ(read.back(), "hanging 0");
        const std::vector<std::string> notes(read.begin() + 2, read.end() - 2);
        EXPECT_EQ(notes, SoundingNotes(stepLines));
    }
}

// Reads four bytes, least significant first, by starting from the highest: 80 BB 00 00 becomes
// 0xBB80, which is 48000. The cast to unsigned char keeps bytes from 0x80 up from being
// sign-extended, and at() throws if the text is too short.
std::uint32_t Le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) {
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    }
    return value;
}

TEST(RenderCommand, WritesAWavFile) {
    TempDir dir;
    const std::string out = dir.File("groove.wav");
    CliResult r = RunCli({"render", TestDataPath("render-groove.beat"), "-o", out, "--sample-rate",
                          "48000", "--float"});
    // Only the missing soundfont skips the test; any other failure still reaches the assertion
    // below.
    if (r.exitCode != 0 && r.err.find("no General MIDI soundfont") != std::string::npos) {
        GTEST_SKIP() << "no General MIDI soundfont installed";
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"groove.wav"});
    const std::string wav = ReadFile(out);
    ASSERT_GT(wav.size(), 58u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(12, 4), "fmt ");
    EXPECT_EQ(Le32(wav, 24), 48000u);
    // The format tag is the low 16 bits of this word; the mask removes the channel count that
    // follows it.
    EXPECT_EQ(Le32(wav, 20) & 0xFFFF, 3u);  // float samples
    // One pass of 64 steps of 42 ms and the step after it, then the tail.
    const std::size_t frames = (wav.size() - 58) / 8;
    // A frame is 8 bytes, two channels of 4-byte floats, and 48 frames make a millisecond. So at
    // least 65 * 42 * 48 = 131040 frames are needed, and the tail may add up to 3 s.
    EXPECT_GE(frames, 65u * 42 * 48);
    EXPECT_LE(frames, (65u * 42 + 3000) * 48);
}

TEST(RenderCommands, FailuresLeaveNoFile) {
    TempDir dir;
    // Serves as an output path that exists but is a directory, and is the one entry that must
    // remain after each case.
    std::filesystem::create_directory(dir.Path() / "folder");
    const std::string groove = TestDataPath("render-groove.beat");
    struct Case {
        std::string arguments;
        std::string environment;
        int exitCode;
        std::string message;  // a part of stderr
    };
    const std::string missingFont = Quote(dir.File("missing.sf2"));
    // Status 2 is for command lines refused as such, status 1 for failures in doing the work. The
    // same missing soundfont therefore gives 1 when it comes from the environment and 2 when it
    // comes from --soundfont.
    const Case cases[] = {
        {"render " + Quote(groove) + " -o " + Quote(dir.File("out.wav")),
         "BREVANTA_SOUNDFONT=" + missingFont, 1, "missing.sf2"},
        {"render " + Quote(groove) + " -o " + Quote(dir.File("no-folder/out.wav")), "", 1,
         "Cannot save"},
        {"render " + Quote(groove) + " -o " + Quote(dir.File("folder")), "", 1, "folder"},
        {"export " + Quote(groove) + " -o " + Quote(dir.File("no-folder/out.mid")), "", 1,
         "Cannot save"},
        {"export " + Quote(TestDataPath("no-such.beat")) + " -o " + Quote(dir.File("out.mid")), "",
         1, "no-such.beat"},
        {"export " + Quote(groove) + " -o " + Quote(dir.File("out.mid")) + " --loops 0", "", 2,
         "--loops"},
        {"export " + Quote(groove), "", 2, "--output"},
        {"render " + Quote(groove) + " -o " + Quote(dir.File("out.wav")) + " --sample-rate 1000",
         "", 2, "--sample-rate"},
        {"render " + Quote(groove) + " -o " + Quote(dir.File("out.wav")) + " --soundfont " +
             missingFont,
         "", 2, "--soundfont"},
        // Longer than a WAV file holds at this rate and format, refused before any sound.
        {"render " + Quote(TestDataPath("render-endless.beat")) + " -o " +
             Quote(dir.File("out.wav")) + " --time-limit 86400 --sample-rate 192000 --float",
         "", 1,
         "too long for a WAV file: it holds at most 46 min 33 s of playback at 192000 Hz in "
         "32-bit float samples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        CliResult r = RunCli(c.arguments, c.environment);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"folder"});
        // Nothing may have been put inside the directory that was named as the output either.
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path() / "folder"));
    }
}

// An output that is the pattern itself, by whatever name, is refused before anything is written:
// one line, exit status 1, the pattern's bytes as they were and nothing else left in its folder.
TEST(RenderCommands, NeverWriteOverThePattern) {
    TempDir dir;
    const std::string pattern = dir.File("p.beat");
    const std::string text = DataFile("render-groove.beat");
    WriteFile(pattern, text);
    // A hard link shares the file but not the path, so comparing resolved paths alone would not
    // recognise it.
    ASSERT_EQ(link(pattern.c_str(), dir.File("hard.mid").c_str()), 0);
    ASSERT_EQ(symlink("p.beat", dir.File("soft.wav").c_str()), 0);
    ASSERT_EQ(symlink(pattern.c_str(), dir.File("in.beat").c_str()), 0);
    // The folder must exist for "sub/../p.beat" to resolve to the pattern.
    std::filesystem::create_directory(dir.Path() / "sub");
    // Taken once all links and folders are in place, so any later difference comes from the
    // commands.
    const std::vector<std::string> before = Names(dir.Path());
    struct Case {
        std::string command;
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        {"render", pattern, pattern},
        {"export", pattern, pattern},
        {"export", pattern, dir.File("hard.mid")},
        {"render", pattern, dir.File("soft.wav")},
        {"export", pattern, dir.File("soft.wav")},
        {"export", dir.File("in.beat"), pattern},
        {"render", pattern, dir.File("sub/../p.beat")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.input + " -o " + c.output);
        CliResult r = RunCli({c.command, c.input, "-o", c.output});
        EXPECT_EQ(r.exitCode, 1);
        // The message names the output as it was given, not the file it resolves to.
        EXPECT_EQ(r.err, "brevanta-cli: cannot write \"" + c.output +
                             "\": it is the pattern, which must not be written over\n");
        EXPECT_EQ(ReadFile(pattern), text);
        EXPECT_EQ(Names(dir.Path()), before);
        // Replacing the link with a regular file would leave both the pattern and the listing
        // unchanged, so the link itself is checked.
        EXPECT_TRUE(std::filesystem::is_symlink(dir.File("soft.wav")));
    }
}

// A file name is the bytes given, whether or not they are UTF-8, in and out.
TEST(RenderCommands, FileNamesThatAreNotUtf8) {
    TempDir dir;
    // The bytes FF and FE occur nowhere in valid UTF-8, so this name cannot be decoded as such.
    const std::string pattern = dir.File("bad\xff\xfe.beat");
    WriteFile(pattern, DataFile("fast-ten.beat"));
    CliResult r = RunCli({"info", pattern});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Finding the pattern's ten beats shows that the file was really opened and read, not just its
    // name accepted.
    EXPECT_NE(r.out.find("\"beatsPerBar\":10"), std::string::npos) << r.out;

    const std::string midi = dir.File("out\xe9.mid");
    r = RunCli({"export", pattern, "-o", midi});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(midi).substr(0, 4), "MThd");

    const std::string record = dir.File("rec\x80");
    r = RunCli({"play", pattern, "--midi-out", "record:" + record, "--loops", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(ReadFile(record).empty());

    // The pattern named by its own bytes is still the pattern.
    r = RunCli({"export", pattern, "-o", pattern});
    EXPECT_EQ(r.exitCode, 1);
    // The name must appear in the message with its raw bytes, not with replacement characters.
    EXPECT_NE(r.err.find(pattern), std::string::npos) << r.err;

    const std::string wav = dir.File("out\xff.wav");
    r = RunCli({"render", pattern, "-o", wav});
    if (r.err.find("no General MIDI soundfont") == std::string::npos) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFile(wav).substr(0, 4), "RIFF");
    }
    // Pattern, MIDI file and recording make three; the WAV file is the fourth if it was rendered.
    // Here r still holds the result of the render, so no other command may be run in between.
    EXPECT_EQ(Names(dir.Path()).size(), r.exitCode == 0 ? 4u : 3u);
}

// Number options say in a short sentence what they take; not-a-number and infinities are
// refused like any other value outside the range.
TEST(RenderCommands, NumberOptionsSayWhatTheyTake) {
    TempDir dir;
    const std::string loops = "--loops: takes a whole number from 1 to 2147483647";
    const std::string limit = "--time-limit: takes a number of seconds from 0.001 to 86400";
    const std::string rate = "--sample-rate: takes a whole number from 8000 to 192000";
    // Besides values just outside each range, the table has fractions where whole numbers are due,
    // a number too large for a double (1e999) and one with trailing text (2s).
    const std::pair<std::string, std::string> cases[] = {
        {"--loops 0", loops},          {"--loops -3", loops},
        {"--loops 1.5", loops},        {"--time-limit nan", limit},
        {"--time-limit inf", limit},   {"--time-limit -inf", limit},
        {"--time-limit 0", limit},     {"--time-limit 86400.5", limit},
        {"--time-limit 1e999", limit}, {"--time-limit 2s", limit},
        {"--sample-rate 7999", rate},  {"--sample-rate 44100.5", rate},
    };
    for (const char* command : {"export", "render"}) {
        for (const auto& [option, message] : cases) {
            // The sample rate cases are run for render only.
            if (option.rfind("--sample-rate", 0) == 0 && std::string(command) == "export") {
                continue;
            }
            SCOPED_TRACE(std::string(command) + " " + option);
            CliResult r =
                RunCli(std::string(command) + " " + Quote(TestDataPath("render-groove.beat")) +
                       " -o " + Quote(dir.File("out")) + " " + option);
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_EQ(r.err, "brevanta-cli: " + message + " (see brevanta-cli --help)\n");
        }
    }
    // Checked once after all the cases: none of them may have created the output file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// A limit that binary floating point cannot hold exactly is rounded to its millisecond:
// 1.001 s is 1000.9999... ms, and must not be cut to 1000.
TEST(RenderCommands, TheTimeLimitIsRoundedToTheMillisecond) {
    TempDir dir;
    for (const char* limit : {"1.001", "0.0015", "+2.3"}) {
        SCOPED_TRACE(limit);
        // The limit is a char pointer, so it is compared through std::string to compare the text
        // and not the address. The case 0.0015 is 1.5 ms and rounds up to 2, and +2.3 shows that a
        // leading plus sign is accepted.
        const std::string ms = limit == std::string("1.001")    ? "1001"
                               : limit == std::string("0.0015") ? "2"
                                                                : "2300";
        CliResult r = RunCli({"export", TestDataPath("render-endless.beat"), "-o",
                              dir.File("out.mid"), "--time-limit", limit});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The warning shows the rounded limit without trailing zeros: 2300 ms is "2.3 s", and
        // 0.0015 comes back as "0.002 s".
        const std::string shown = ms == "1001" ? "1.001 s" : ms == "2" ? "0.002 s" : "2.3 s";
        EXPECT_NE(r.err.find("time limit of " + shown + ";"), std::string::npos) << r.err;
        if (HaveMido()) {
            std::vector<std::string> read = ReadMidi(dir.File("out.mid"));
            ASSERT_GE(read.size(), 2u);
            EXPECT_EQ(read[read.size() - 2], "end " + ms);
        }
    }
}

// Reaching the limit counts as success: the status is 0, the file is kept and cut at the limit,
// and stderr holds only the warning.
TEST(RenderCommands, EndlessPatternStopsAtTheTimeLimitWithAWarning) {
    TempDir dir;
    // A section over the first bar repeats for ever: no pass ever ends.
    CliResult r = RunCli({"export", TestDataPath("render-endless.beat"), "-o", dir.File("out.mid"),
                          "--time-limit", "1.5"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err,
              "brevanta-cli: warning: playback did not finish its passes within the time limit "
              "of 1.5 s; the output stops there\n");
    if (HaveMido()) {
        std::vector<std::string> read = ReadMidi(dir.File("out.mid"));
        ASSERT_GE(read.size(), 2u);
        EXPECT_EQ(read[read.size() - 2], "end 1500");
    }

    r = RunCli({"render", TestDataPath("render-endless.beat"), "-o", dir.File("out.wav"),
                "--time-limit", "0.5"});
    // Without a soundfont only the render half is passed over; GTEST_SKIP would mark the whole
    // test as skipped although the export half has been checked.
    if (r.err.find("no General MIDI soundfont") == std::string::npos) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("time limit of 0.5 s"), std::string::npos) << r.err;
        EXPECT_TRUE(std::filesystem::exists(dir.File("out.wav")));
    }
}

}  // namespace
}  // namespace brevanta::test
