/*
 * Drives the brevanta-cli program as a child process through RunCli and judges it by exit status,
 * captured stdout and stderr, and the files it leaves on disk. Input is either the shared
 * new-pattern.beat, which the tests only read, or a file made in a TempDir that belongs to one
 * test, so the tests share no writable state and can run in any order. Across the cases status 0
 * means success, 1 a file or output that failed, and 2 a wrong command line.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>

#include <nlohmann/json.hpp>

#include "CliRunner.h"

namespace brevanta {
namespace {

using test::Quote;
using test::RunCli;

// Unquoted, so that ReadFile can open it; wrap it in Quote before it goes into a shell command.
const std::string kNewPattern = std::string(BREVANTA_TEST_DATA) + "/new-pattern.beat";

// Saves a document from this process and reads it back through the program, so both the file
// format and the JSON are exercised. Values that are not set here, such as the tempo of 70, are a
// new document's defaults.
TEST(CliInfo, PrintsTheDocumentAsJson) {
    test::TempDir dir;
    CBrevantaDoc doc;
    doc.m_volumes[1] = 41.0;
    // The last cell of the 18 by 28 grid: an output that swapped rows and columns or dropped the
    // final one would miss it.
    doc.m_boxes[17][27] = 1;
    doc.m_stopPointColumn = 8;
    doc.m_stopPointRow = 9;
    doc.m_endPointSet = true;
    doc.m_highlighted[1] = 1;
    doc.m_highlighted[3] = 1;
    doc.AddRepeat(0, 1, 25);
    doc.AddRepeat(1, 3, 2);
    const std::string path = dir.File("song.beat");
    ASSERT_TRUE(doc.OnSaveDocument(path).ok);

    auto result = RunCli("info " + Quote(path));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto json = nlohmann::json::parse(result.out);
    const std::vector<std::string> keys = {"instruments",  "volumes",         "tempo",
                                           "beatsPerBar",  "unwantedColumns", "stopPointColumn",
                                           "stopPointRow", "repeatPointSet",  "endPointSet",
                                           "highlighted",  "repeats",         "boxes"};
    // The names in the list are distinct, so an equal count together with each name being present
    // proves that there is no extra key.
    ASSERT_EQ(json.size(), keys.size());
    for (const auto& key : keys) {
        EXPECT_TRUE(json.contains(key)) << key;
    }
    EXPECT_EQ(json["volumes"][1], 41.0);
    EXPECT_EQ(json["tempo"], 70);
    EXPECT_EQ(json["stopPointColumn"], 8);
    EXPECT_EQ(json["endPointSet"], true);
    EXPECT_EQ(json["highlighted"].size(), 20u);
    EXPECT_EQ(json["repeats"], nlohmann::json::parse(R"([{"fromLine":1,"toLine":3,"count":2},
                                                           {"fromLine":0,"toLine":1,"count":25}])"));
    // Must stop the test on a mismatch: indexing a non-const JSON array past its end adds null
    // elements instead of failing.
    ASSERT_EQ(json["boxes"].size(), 18u);
    EXPECT_EQ(json["boxes"][17].size(), 28u);
    EXPECT_EQ(json["boxes"][17][27], 1);
}

TEST(CliInfo, UnreadableFileFailsWithOneLine) {
    auto result = RunCli("info /nonexistent/x.beat");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.empty());
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find("/nonexistent/x.beat"), std::string::npos);
}

// A named pipe neither blocks a command that reads a pattern nor is replaced by one that
// saves: each says what it is at once and exits 1.
TEST(CliFiles, ANamedPipeIsRefusedAtOnce) {
    test::TempDir dir;
    const std::string fifo = dir.File("pipe.beat");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string name = Quote(fifo);
    const std::string commands[] = {"info " + name,
                                    "steps " + name,
                                    "convert " + name + " " + Quote(dir.File("out.beat")),
                                    "draw " + name + " -o " + Quote(dir.File("out.png")),
                                    "play " + name + " --midi-out none",
                                    "render " + name + " -o " + Quote(dir.File("out.wav")),
                                    "export " + name + " -o " + Quote(dir.File("out.mid"))};
    for (const std::string& command : commands) {
        // Opening a FIFO for reading normally waits for a writer. If the program did so, timeout
        // would end it after 20 seconds with status 124, and the check for 1 would fail instead of
        // the test hanging.
        auto result = RunCli(command, "timeout 20");
        EXPECT_EQ(result.exitCode, 1) << command;
        EXPECT_EQ(result.err, "brevanta-cli: Cannot open \"" + fifo +
                                  "\": it is a named pipe (FIFO), not a file.\n")
            << command;
    }
    for (const std::string& command : {"convert " + Quote(kNewPattern) + " " + name,
                                       "export " + Quote(kNewPattern) + " -o " + name,
                                       "render " + Quote(kNewPattern) + " -o " + name}) {
        auto save = RunCli(command, "timeout 20");
        EXPECT_EQ(save.exitCode, 1) << command;
        EXPECT_EQ(save.err, "brevanta-cli: Cannot save \"" + fifo +
                                "\": it is a named pipe (FIFO), not a file.\n")
            << command;
    }
    struct stat status {};
    // lstat does not follow links, so a link put in place of the pipe would not pass for it.
    ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    // The pipe is the one entry left: no output or temporary file was made. RunCli keeps its
    // stderr file in a TempDir of its own, so it does not count here.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// A file that is no pattern (a picture, an empty file) is refused by every command that reads
// one, in one line, and is never written over: converting it onto itself leaves it whole.
TEST(CliFiles, AFileThatIsNoPatternIsRefused) {
    test::TempDir dir;
    // The picture's length is given because its bytes include NULs; without the 16, the string
    // would end after the first 8.
    const std::pair<std::string, std::string> files[] = {
        {dir.File("picture.png"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {dir.File("empty.beat"), ""},
    };
    for (const auto& [path, bytes] : files) {
        test::WriteFile(path, bytes);
        const std::string name = Quote(path);
        const std::string why =
            bytes.empty() ? "none of a pattern's sections is in it" : "it holds binary data";
        for (const std::string& command :
             {"info " + name, "steps " + name, "convert " + name + " " + name,
              "draw " + name + " -o " + Quote(dir.File("out.png")),
              "play " + name + " --midi-out none",
              "render " + name + " -o " + Quote(dir.File("out.wav")),
              "export " + name + " -o " + Quote(dir.File("out.mid"))}) {
            auto result = RunCli(command, "timeout 20");
            EXPECT_EQ(result.exitCode, 1) << command;
            EXPECT_EQ(result.err, "brevanta-cli: Cannot open \"" + path +
                                      "\": it is not a pattern file (" + why + ").\n")
                << command;
        }
        // Checked after all seven commands, among them the convert whose input and output are the
        // same path.
        EXPECT_EQ(test::ReadFile(path), bytes);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
}

// Output that does not reach its file (here a full disk) is a failure with one line.
TEST(CliOutput, AFailedWriteOnStandardOutputExitsOne) {
    const std::string path = Quote(kNewPattern);
    const std::string commands[] = {"info " + path, "steps " + path,
                                    "steps " + path + " --count 2147483647", "ports"};
    for (const std::string& command : commands) {
        // The redirection lands in the shell command and takes stdout away from RunCli's pipe;
        // each write to /dev/full fails with ENOSPC. The huge step count has no timeout around it,
        // so that command ends soon only if the program gives up at a failed write.
        auto result = RunCli(command + " >/dev/full");
        EXPECT_EQ(result.exitCode, 1) << command;
        EXPECT_EQ(result.err, "brevanta-cli: cannot write the output: No space left on device\n")
            << command;
    }
}

TEST(CliConvert, WritesTheCanonicalFile) {
    test::TempDir dir;
    const std::string in = dir.File("in.beat");
    const std::string out = dir.File("out.beat");
    std::string crlf;
    // Gives the input CRLF line ends, so a plain copy would not pass. The comparison below needs
    // new-pattern.beat to be in canonical form itself.
    for (char c : test::ReadFile(kNewPattern)) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    test::WriteFile(in, crlf);
    auto result = RunCli("convert " + Quote(in) + " " + Quote(out));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(test::ReadFile(out), test::ReadFile(kNewPattern));
}

TEST(CliConvert, UnreadableInputLeavesOutputAlone) {
    test::TempDir dir;
    const std::string out = dir.File("out.beat");
    test::WriteFile(out, "keep me");
    auto result = RunCli("convert " + Quote(dir.File("missing.beat")) + " " + Quote(out));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(test::ReadFile(out), "keep me");

    // The input is readable this time, so the failure comes from saving, and the message has to
    // name the output path.
    auto failedSave = RunCli("convert " + Quote(kNewPattern) + " /nonexistent/out.beat");
    EXPECT_EQ(failedSave.exitCode, 1);
    EXPECT_NE(failedSave.err.find("/nonexistent/out.beat"), std::string::npos);
}

TEST(CliUsage, HelpVersionAndErrors) {
    struct Case {
        const char* arguments;
        int exitCode;
        const char* text;  // expected in stdout (0) or stderr (others)
    };
    const Case cases[] = {
        {"--help", 0, "info"}, {"--version", 0, "brevanta-cli"}, {"", 2, "--help"},
        {"info", 2, "--help"}, {"info a b", 2, "--help"},        {"frobnicate", 2, "--help"},
    };
    for (const Case& c : cases) {
        auto result = RunCli(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments;
        // Help and version text belongs on stdout, a usage error on stderr; text sent to the wrong
        // stream fails the search.
        const std::string& stream = c.exitCode == 0 ? result.out : result.err;
        EXPECT_NE(stream.find(c.text), std::string::npos) << c.arguments << ": " << stream;
        if (c.exitCode == 2) {
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        }
    }
}

}  // namespace
}  // namespace brevanta
