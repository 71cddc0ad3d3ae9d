#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliRunner.h"
#include "ServerCapture.h"
#include "SoundServer.h"

extern char** environ;

namespace brevanta::test {
namespace {

TEST(StepsCommand, PrintsEachStepUntilTheEndPoint) {
    // Tempo 150 plays as 15 (2632 ms); volume 41 shows at slider 33, which sends 41.58.
    CliResult r = RunCli({"steps", TestDataPath("end-lower.beat")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), 8u + 4 + 20 + 4 + 1);
    EXPECT_EQ(lines[0], "2632 1 1 36:63 49:41");
    EXPECT_EQ(lines[5], "15792 1 6 50:0");
    EXPECT_EQ(lines[7], "21056 1 8");
    EXPECT_EQ(lines[8], "23688 1 5");  // the section 1-2 once more
    EXPECT_EQ(lines[32], "86856 11 1");
    EXPECT_EQ(lines[35], "94752 11 4 36:63");  // the 2 beside it never sounds
    EXPECT_EQ(lines[36], "end");
}

TEST(StepsCommand, CountsAndTempoAsThePanelsLeaveThem) {
    CliResult r = RunCli({"steps", TestDataPath("new-pattern.beat")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), 112u);
    EXPECT_EQ(lines[0], "128 1 1");
    EXPECT_EQ(lines[28], "3712 11 1");
    EXPECT_EQ(lines[56], "7296 1 1");
    EXPECT_EQ(lines[111], "14336 11 28");

    TempDir dir;
    std::string text = ReadFile(TestDataPath("fast-ten.beat"));
    std::string slow = text;
    slow.replace(slow.find("     100\n</Tempo>"), 8, "     0");
    WriteFile(dir.File("slow.beat"), slow);
    r = RunCli({"steps", dir.File("slow.beat"), "--count", "2"});
    EXPECT_EQ(r.out, "5679 1 1 36:126\n11358 1 2\n");

    r = RunCli({"steps", TestDataPath("fast-ten.beat"), "--count", "0"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
}

TEST(StepsCommand, FailuresExitWithTheirStatus) {
    CliResult r = RunCli({"steps", TestDataPath("no-such-file.beat")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
    // Number options say plainly what they take.
    const std::string count = "brevanta-cli: --count: takes a whole number from 0 to 2147483647";
    const std::string loops = "brevanta-cli: --loops: takes a whole number from 1 to 2147483647";
    const std::pair<std::vector<std::string>, std::string> numbers[] = {
        {{"steps", "--count", "-1"}, count},         {{"steps", "--count", "abc"}, count},
        {{"steps", "--count", "2147483648"}, count}, {{"steps", "--count", "1e999"}, count},
        {{"steps", "--count", "5x"}, count},         {{"steps", "--count", "0x10"}, count},
        {{"play", "--loops", "0"}, loops},           {{"play", "--loops", "+-1"}, loops},
    };
    for (const auto& [arguments, message] : numbers) {
        std::vector<std::string> line = {arguments[0], TestDataPath("new-pattern.beat"),
                                         arguments[1], arguments[2]};
        r = RunCli(line);
        EXPECT_EQ(r.exitCode, 2) << arguments[2];
        EXPECT_EQ(r.err, message + " (see brevanta-cli --help)\n");
    }
    EXPECT_EQ(RunCli({"steps", TestDataPath("fast-ten.beat"), "--count", "+3"}).out,
              "24 1 1 36:126\n48 1 2\n72 1 3\n");
    EXPECT_EQ(RunCli({"play", TestDataPath("no-such-file.beat"), "--midi-out", "none"}).exitCode,
              1);
    EXPECT_EQ(RunCli({"play", TestDataPath("new-pattern.beat"), "--midi-out", "speaker"}).exitCode,
              2);
}

// The notes a recorder file holds, as "<status> <note> <velocity>", in time order.
std::vector<std::string> RecordedNotes(const std::string& path) {
    std::vector<std::string> recorded;
    long long previous = -1;
    for (const std::string& line : SplitLines(ReadFile(path))) {
        std::istringstream fields(line);
        long long micros = 0;
        fields >> micros;
        EXPECT_GE(micros, previous);
        previous = micros;
        std::string rest;
        std::getline(fields >> std::ws, rest);
        recorded.push_back(rest);
    }
    return recorded;
}

// The notes the dry run sends in its first steps, as the recorder writes them.
std::vector<std::string> DryRunNotes(const std::string& path, int steps) {
    std::vector<std::string> expected;
    for (const std::string& line :
         SplitLines(RunCli({"steps", path, "--count", std::to_string(steps)}).out)) {
        std::istringstream fields(line);
        std::string ms, strip, column, note;
        fields >> ms >> strip >> column;
        while (fields >> note) {
            std::replace(note.begin(), note.end(), ':', ' ');
            expected.push_back("153 " + note);
        }
    }
    return expected;
}

TEST(PlayCommand, StopsAfterTheAskedPassesInRealTime) {
    TempDir dir;
    // A section that jumps back to column 1 is inside the pass: 10 + 10 + 10 + 20 steps.
    std::string section = ReadFile(TestDataPath("fast-ten.beat"));
    section.replace(section.find("<Repeats>\n"), 10, "<Repeats>\n0 1 1\n");
    WriteFile(dir.File("section.beat"), section);
    struct Case {
        std::string file;
        int steps;
    };
    for (const Case& c :
         {Case{TestDataPath("fast-ten.beat"), 40}, Case{dir.File("section.beat"), 50}}) {
        SCOPED_TRACE(c.file);
        const std::string record = dir.File("rec");
        auto start = std::chrono::steady_clock::now();
        CliResult r = RunCli({"play", c.file, "--midi-out", "record:" + record, "--loops", "1"});
        auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // One pass at 24 ms a step cannot end sooner.
        EXPECT_GE(elapsed, std::chrono::milliseconds((c.steps - 1) * 24));

        // The recorder holds exactly the notes of one pass, in the order the dry run gives.
        std::vector<std::string> expected = DryRunNotes(c.file, c.steps);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(RecordedNotes(record), expected);
    }
}

// Files may grow to 512 bytes (dash counts `ulimit -f` in blocks of 512), room enough for the
// program's message on stderr; SIGXFSZ is ignored by the program.
const std::string kSmallFileLimit = "ulimit -f 1;";

TEST(PlayCommand, ARecorderFailureStopsPlayback) {
    TempDir dir;
    const std::string record = dir.File("rec");
    CliResult r = RunCli("play " + Quote(TestDataPath("render-groove.beat")) + " --midi-out " +
                             Quote("record:" + record),
                         kSmallFileLimit);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "brevanta-cli: cannot write the MIDI recording \"" + record + "\": File too large\n");
}

// A recorder or an audio file that cannot be opened says which file and why, in one line, and
// nothing about a MIDI device. A named pipe is refused at once: opening it would wait for a
// reader for ever. (timeout turns a wait that comes back into a failure, not a hung test.)
TEST(PlayCommand, FileOutputsThatCannotBeOpenedSayWhichAndWhy) {
    TempDir dir;
    const std::string fifo = dir.File("f.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = dir.File("no-folder/x");
    struct Case {
        std::vector<std::string> options;
        std::string said;
        bool synth;  // needs a soundfont
    };
    const Case cases[] = {
        {{"--midi-out", "record:" + fifo},
         "cannot write the MIDI recording \"" + fifo + "\": it is a named pipe (FIFO), not a file",
         false},
        {{"--midi-out", "record:" + missing},
         "cannot write the MIDI recording \"" + missing + "\": No such file or directory",
         false},
        {{"--midi-out", "record:/dev/null"},
         "cannot write the MIDI recording \"/dev/null\": it is a device, not a file",
         false},
        {{"--audio-driver", "file", "--audio-file", fifo},
         "built-in synth: cannot write the audio file \"" + fifo +
             "\": it is a named pipe (FIFO), not a file",
         true},
        {{"--audio-driver", "file", "--audio-file", missing},
         "built-in synth: cannot write the audio file \"" + missing +
             "\": No such file or directory",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        std::string line = "play " + Quote(TestDataPath("fast-ten.beat")) + " --loops 1";
        for (const std::string& option : c.options) {
            line += " " + Quote(option);
        }
        CliResult r = RunCli(line, "timeout -s KILL 30");
        if (c.synth && r.err.find("no General MIDI soundfont") != std::string::npos) {
            continue;
        }
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "brevanta-cli: " + c.said + "\n");
        struct stat status {};
        ASSERT_EQ(stat(fifo.c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
    }
}

// Neither the recorder nor the file audio driver writes over the pattern it plays, by any name.
TEST(PlayCommand, RefusesToWriteOverThePattern) {
    TempDir dir;
    const std::string pattern = dir.File("p.beat");
    const std::string text = ReadFile(TestDataPath("fast-ten.beat"));
    WriteFile(pattern, text);
    ASSERT_EQ(link(pattern.c_str(), dir.File("same.beat").c_str()), 0);
    ASSERT_EQ(symlink("p.beat", dir.File("soft.wav").c_str()), 0);
    const std::string refused = "\": it is the pattern, which must not be written over\n";
    for (const std::string& file : {pattern, dir.File("same.beat"), dir.File("soft.wav")}) {
        SCOPED_TRACE(file);
        CliResult r = RunCli({"play", pattern, "--midi-out", "record:" + file, "--loops", "1"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "brevanta-cli: cannot write the MIDI recording \"" + file + refused);
        EXPECT_EQ(ReadFile(pattern), text);

        r = RunCli(
            {"play", pattern, "--audio-driver", "file", "--audio-file", file, "--loops", "1"});
        if (r.err.find("no General MIDI soundfont") == std::string::npos) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, "brevanta-cli: built-in synth: cannot write the audio file \"" + file +
                                 refused);
        }
        EXPECT_EQ(ReadFile(pattern), text);
        EXPECT_TRUE(std::filesystem::is_symlink(dir.File("soft.wav")));
    }
}

// An audio file whose write fails (a full disk, a file size limit) ends playback with one line
// that says so, exit status 1, and no part of a file left. It is no sound server to wait for:
// it once said "the sound server went away" and "is back; playing again", over and over.
TEST(PlayCommand, AnAudioFileThatCannotBeWrittenEndsPlayback) {
    TempDir dir;
    const std::string wav = dir.File("take.wav");
    const std::string play = "play " + Quote(TestDataPath("fast-ten.beat")) +
                             " --audio-driver file --audio-file " + Quote(wav);
    CliResult r = RunCli(play, kSmallFileLimit);
    if (r.err.find("no General MIDI soundfont") != std::string::npos) {
        GTEST_SKIP() << r.err;
    }
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "brevanta-cli: built-in synth: cannot write the audio file \"" + wav +
                         "\": File too large\n");
    EXPECT_FALSE(std::filesystem::exists(wav));

    // A real full disk: a small file system in a mount namespace of the command's own, whose
    // files are listed on stdout after the program ends.
    const std::string folder = dir.File("small");
    std::filesystem::create_directory(folder);
    const std::string full = folder + "/take.wav";
    const std::string script = "mount -t tmpfs -o size=64k tmpfs \"" + folder +
                               "\" || exit 77; \"$0\" \"$@\"; status=$?; ls -A \"" + folder +
                               "\"; exit $status";
    r = RunCli("play " + Quote(TestDataPath("fast-ten.beat")) +
                   " --audio-driver file --audio-file " + Quote(full),
               "unshare -m --propagation private sh -c " + Quote(script));
    if (r.exitCode == 77 || r.err.find("unshare:") != std::string::npos) {
        GTEST_SKIP() << "cannot mount a small file system here: " << r.err;
    }
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "brevanta-cli: built-in synth: cannot write the audio file \"" + full +
                         "\": No space left on device\n");
    EXPECT_EQ(r.out, "");
}

// The progress line is redrawn in place on a terminal, pass by pass; into a pipe or a log file
// nothing of it goes (it once made a line of 100 KB for 20 passes).
TEST(PlayCommand, ShowsProgressOnlyOnATerminal) {
    const std::vector<std::string> play = {
        "play", TestDataPath("fast-ten.beat"), "--midi-out", "none", "--loops", "1"};
    Background watched(play);
    EXPECT_EQ(watched.Wait(), 0);
    const std::string shown = watched.Text();
    EXPECT_NE(shown.find("\rpass 1 of 1  lower strip  column 20/20"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("pass 2"), std::string::npos);
    EXPECT_TRUE(shown.ends_with('\n'));

    // stderr into a log file, then into a pipe.
    EXPECT_EQ(RunCli(play), (CliResult{0, "", ""}));
    std::string line = "'" BREVANTA_CLI "'";
    for (const std::string& argument : play) {
        line += " " + Quote(argument);
    }
    FILE* pipe = popen((line + " 2>&1 >/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string piped;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        piped.append(buffer, n);
    }
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(piped, "");
}

TEST(PlayCommand, EndsAtTheEndPoint) {
    Background play({"play", TestDataPath("fast-end.beat"), "--midi-out", "none", "--loops", "3"});
    ASSERT_EQ(play.Wait(), 0) << play.Text();
    EXPECT_NE(play.Text().find("column 9/20"), std::string::npos);
    EXPECT_EQ(play.Text().find("column 11/20"), std::string::npos);
}

TEST(PlayCommand, CtrlCStopsCleanly) {
    Background play({"play", TestDataPath("fast-ten.beat"), "--midi-out", "none"});
    // Wait until it plays, then interrupt it.
    ASSERT_TRUE(play.WaitForText("column 3/", 2000));
    EXPECT_EQ(play.Interrupt(), 0);
    EXPECT_NE(play.Text().find("column 3/"), std::string::npos);
    EXPECT_TRUE(play.Text().ends_with('\n'));
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A JACK server that goes away under playback, through the built-in synth's JACK driver or
// through a JACK MIDI port: the program says so once, plays on to the end, and its status
// says the sound was lost. Without SIGPIPE ignored, libjack's next write to the server's
// socket ended the program.
TEST(PlayCommand, LivesWhenTheSoundServerGoesAway) {
#ifdef BREVANTA_HAVE_JACK
    // This process's own JACK client writes to the dead server too.
    signal(SIGPIPE, SIG_IGN);
    struct Case {
        std::vector<std::string> options;
        std::string said;
    };
    const Case cases[] = {
        {{"--audio-driver", "jack"}, "brevanta-cli: built-in synth: the sound server went away"},
        {{"--midi-out", "port:"}, "brevanta-cli: MIDI port: the sound server went away"},
    };
    if (!testbed::SoundServer::Installed(testbed::ServerKind::Jack)) {
        GTEST_SKIP() << "no JACK server (jackd) to start";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.back());
        testbed::SoundServer server(testbed::ServerKind::Jack);
        ASSERT_TRUE(server.Start()) << server.Error();
        std::vector<std::string> options = c.options;
        std::unique_ptr<testbed::JackCapture> input;
        if (options[0] == "--midi-out") {
            input = std::make_unique<testbed::JackCapture>(10.0);
            std::string error;
            ASSERT_TRUE(input->Open(&error)) << error;
            options[1] += input->MidiPortName();
        }
        std::vector<std::string> arguments = {"play", TestDataPath("fast-ten.beat")};
        arguments.insert(arguments.end(), options.begin(), options.end());
        Background play(arguments);
        if (!play.WaitForText("column 3/", 10000)) {
            const std::string err = play.Text();
            if (err.find("no General MIDI soundfont") != std::string::npos) {
                GTEST_SKIP() << err;
            }
            FAIL() << "did not play: " << err;
        }
        server.Stop();
        ASSERT_TRUE(play.WaitForText(c.said, 5000)) << play.Text();
        // Still stepping a while after the server went.
        const std::string before = play.Text();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(play.Alive());
        EXPECT_GT(play.Text().size(), before.size());
        EXPECT_EQ(play.Interrupt(), 1);
        const std::string err = play.Text();
        EXPECT_EQ(Count(err, "went away"), 1u) << err;
        EXPECT_NE(err.find("\n" + c.said), std::string::npos) << err;
        EXPECT_EQ(err.find("JACK:"), std::string::npos) << err;
        ::unsetenv("JACK_DEFAULT_SERVER");
    }
#else
    GTEST_SKIP() << "built without JACK";
#endif
}

// With no JACK server, libjack's own lines about it ("connect(2) call to ... failed") go
// through the program's log: shown only with --verbose, after the program's name.
TEST(PlayCommand, SoundLibraryLinesOnlyWithVerbose) {
    const std::string noServer = "JACK_DEFAULT_SERVER=brevanta-test-none-" +
                                 std::to_string(getpid()) + " env -u JACK_NO_START_SERVER";
    const std::string play = "play " + Quote(TestDataPath("fast-ten.beat")) + " --midi-out port";
    CliResult r = RunCli(play, noServer);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("brevanta-cli: MIDI port: no MIDI output port"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("connect(2)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("JACK:"), std::string::npos) << r.err;

    r = RunCli(play + " --verbose", noServer);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("brevanta-cli: JACK: "), std::string::npos) << r.err;
    EXPECT_EQ(RunCli("ports", noServer).err, "");
}

// The file audio driver writes where --audio-file says; without it, fluidsynth.wav in the
// current folder only while there is none: a file nobody named is never written over.
TEST(PlayCommand, TheFileAudioDriverWritesOnlyWhereItMay) {
    TempDir dir;
    const std::string inFolder = "cd " + Quote(dir.Path().string()) + " &&";
    const std::string play =
        "play " + Quote(TestDataPath("fast-ten.beat")) + " --loops 1 --audio-driver file";
    CliResult r = RunCli(play, inFolder);
    if (r.err.find("no General MIDI soundfont") != std::string::npos) {
        GTEST_SKIP() << r.err;
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string wav = dir.File("fluidsynth.wav");
    const std::string written = ReadFile(wav);
    ASSERT_GT(written.size(), 44u);

    // Once there, it stays as it is, and the refusal says why in one line of its own.
    r = RunCli(play, inFolder);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Count(r.err, "fluidsynth.wav"), 1u) << r.err;
    EXPECT_NE(r.err.find("brevanta-cli: built-in synth: fluidsynth.wav is already in the current "
                         "folder"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(wav), written);

    // A named file is the user's to write over.
    const std::string named = dir.File("take.wav");
    WriteFile(named, "old");
    r = RunCli(play + " --audio-file " + Quote(named), inFolder);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(named).substr(0, 4), "RIFF");
    EXPECT_EQ(ReadFile(wav), written);
}

}  // namespace
}  // namespace brevanta::test
