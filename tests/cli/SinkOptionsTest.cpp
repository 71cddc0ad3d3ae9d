/*
 * Checks how a subcommand's MIDI and audio options are read, both at parse time and when the
 * chosen sink is opened. Parse builds a fresh CLI11 app on each call, so no parser state carries
 * over between cases; the environment variable does carry over, which is why the test that sets it
 * also removes it. A malformed value fails while parsing, whereas a well-formed recording path
 * that cannot be written gets through and fails when the sink opens.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "SinkOptions.h"
#include "TestUtil.h"

namespace brevanta::cli {
namespace {

// Parses a "play"-like subcommand; returns the exit status CLI11 would give and the options.
struct Parsed {
    int exit = 0;
    std::string error;
    sound::SinkOptions options;
};

Parsed Parse(std::vector<std::string> args) {
    CLI::App app;
    Parsed parsed;
    AddSinkOptions(app.add_subcommand("play"), parsed.options);
    args.insert(args.begin(), "play");
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for a help request, with exit code 0, so the code and not the
        // exception decides between success and the usage status 2.
        parsed.exit = e.get_exit_code() == 0 ? 0 : 2;
        parsed.error = e.what();
    }
    return parsed;
}

TEST(SinkOptions, BadValuesAreUsageErrors) {
    test::TempDir dir;
    std::string soundfont = dir.File("kit.sf2");
    // The file holds just "x": to be accepted here a soundfont has to exist, not to be a real one.
    test::WriteFile(soundfont, "x");
    struct Case {
        std::vector<std::string> args;
        bool ok;
        const char* mentioned;
    };
    const Case cases[] = {
        {{"--midi-out", "record:" + dir.File("notes.txt")}, true, ""},
        {{"--midi-out", "port:Midi Through"}, true, ""},
        {{"--midi-out", "none", "--soundfont", soundfont}, true, ""},
        {{"--midi-out", "loud"}, false, "'loud'"},
        {{"--midi-out", "record:"}, false, "record:FILE"},
        {{"--midi-out", "port:"}, false, "port"},
        {{"--soundfont", dir.File("missing.sf2")}, false, "missing.sf2"},
        {{"--audio-driver", "no-such-driver"}, false, "no-such-driver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        Parsed parsed = Parse(c.args);
        EXPECT_EQ(parsed.exit, c.ok ? 0 : 2) << parsed.error;
        // Searching for an empty string gives position 0, so the accepted cases pass this check
        // without a message.
        EXPECT_NE(parsed.error.find(c.mentioned), std::string::npos) << parsed.error;
    }
}

TEST(SinkOptions, EnvironmentCountsOnlyWithoutTheOption) {
    ASSERT_EQ(::setenv("BREVANTA_MIDI_OUT", "record:/tmp/from-environment.txt", 1), 0);
    EXPECT_EQ(Parse({}).options.midiOut, "record:/tmp/from-environment.txt");
    EXPECT_EQ(Parse({"--midi-out", "none"}).options.midiOut, "none");
    ASSERT_EQ(::setenv("BREVANTA_MIDI_OUT", "loud", 1), 0);
    Parsed bad = Parse({});
    EXPECT_EQ(bad.exit, 2);
    EXPECT_NE(bad.error.find("'loud'"), std::string::npos) << bad.error;
    // The variable still holds "loud" here, so this shows that a bad environment value does no
    // harm once the option is given.
    EXPECT_EQ(Parse({"--midi-out", "none"}).exit, 0);
    ::unsetenv("BREVANTA_MIDI_OUT");
    EXPECT_EQ(Parse({}).options.midiOut, "");
}

TEST(SinkOptions, OpenFailuresAreExplainedOnStderr) {
    test::TempDir dir;
    Parsed parsed = Parse({"--midi-out", "record:" + dir.File("no-folder/notes.txt")});
    ASSERT_EQ(parsed.exit, 0);
    std::string error;
    std::unique_ptr<MidiSink> sink = sound::MakeSink(parsed.options, &error);
    ASSERT_NE(sink, nullptr) << error;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(sink->Open(), kMidiOpenError);
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "brevanta-cli: cannot write the MIDI recording \"" +
                           dir.File("no-folder/notes.txt") + "\": No such file or directory\n");
}

}  // namespace
}  // namespace brevanta::cli
