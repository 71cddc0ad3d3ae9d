/*
 * Checks the path from a MIDI output choice given as text to a working sink. ParseMidiOut splits
 * the text into a kind and an argument, and MakeSink builds the sink from it, taking the
 * environment variable when the option is empty. The last two tests cover ports: MatchMidiPort
 * picks a list entry by name or number, and a MidiPortSink that finds none must fail to open with
 * one report. No sound is needed, since a recording sink writes its notes to a file the test can
 * read.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FluidSynthSink.h"
#include "MidiOutput.h"
#include "MidiPortSink.h"
#include "SinkFactory.h"
#include "TestUtil.h"

namespace brevanta::sound {
namespace {

SinkOptions Options(const std::string& midiOut, const std::string& audioDriver = "") {
    SinkOptions options;
    options.midiOut = midiOut;
    options.audioDriver = audioDriver;
    return options;
}

TEST(SinkFactory, ParsesMidiOutValues) {
    struct Case {
        const char* text;
        bool ok;
        MidiOutKind kind;
        const char* argument;
    };
    // The first colon ends the kind and the rest is the argument, further colons included:
    // "port:a:b" gives "a:b". A bare "port" is valid but "port:" is not, while "record" needs an
    // argument either way. Kinds are case-sensitive.
    const Case cases[] = {
        {"internal", true, MidiOutKind::Internal, ""},
        {"none", true, MidiOutKind::None, ""},
        {"port", true, MidiOutKind::Port, ""},
        {"port:Midi Through", true, MidiOutKind::Port, "Midi Through"},
        {"port:2", true, MidiOutKind::Port, "2"},
        {"port:a:b", true, MidiOutKind::Port, "a:b"},
        {"record:/tmp/notes.txt", true, MidiOutKind::Record, "/tmp/notes.txt"},
        {"record:C:\\notes.txt", true, MidiOutKind::Record, "C:\\notes.txt"},
        {"", false, {}, ""},
        {"Internal", false, {}, ""},
        {"internal:x", false, {}, ""},
        {"none:", false, {}, ""},
        {"port:", false, {}, ""},
        {"record", false, {}, ""},
        {"record:", false, {}, ""},
        {"synth", false, {}, ""},
        {":port", false, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MidiOutChoice choice;
        std::string error;
        EXPECT_EQ(ParseMidiOut(c.text, choice, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(choice.kind, c.kind);
            EXPECT_EQ(choice.argument, c.argument);
        } else {
            // The error has to quote the whole rejected text, so an empty one shows as ''.
            EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << error;
        }
    }
}

// Which sink MakeSink made shows in where a note goes.
TEST(SinkFactory, OptionThenEnvironmentChoosesTheSink) {
    test::TempDir dir;
    std::string fromOption = dir.File("option.txt");
    std::string fromEnvironment = dir.File("environment.txt");
    ASSERT_EQ(::setenv("BREVANTA_MIDI_OUT", ("record:" + fromEnvironment).c_str(), 1), 0);

    // The output holds a raw pointer to the sink, so it is declared after it and destroyed first.
    // Both are gone when the lambda returns, before the files are looked at.
    auto play = [](const SinkOptions& options) {
        std::string error;
        std::unique_ptr<MidiSink> sink = MakeSink(options, &error);
        ASSERT_NE(sink, nullptr) << error;
        CMidiOutput output(sink.get(), {});
        EXPECT_TRUE(output.IsOpen());
        output.SendNoteOn(59, 126);
    };
    play(Options("record:" + fromOption));
    // Only the text from the first space on is compared. 153 is 0x99, a note-on on the tenth
    // channel, followed by the note and velocity sent above.
    EXPECT_EQ(test::ReadFile(fromOption).substr(test::ReadFile(fromOption).find(' ')),
              " 153 59 126\n");
    EXPECT_FALSE(std::filesystem::exists(fromEnvironment));
    play(Options("none"));
    EXPECT_FALSE(std::filesystem::exists(fromEnvironment));
    play(Options(""));
    EXPECT_TRUE(std::filesystem::exists(fromEnvironment));

    // A bad value in the environment is an error too, with no fallback to another sink.
    ASSERT_EQ(::setenv("BREVANTA_MIDI_OUT", "loud", 1), 0);
    std::string error;
    EXPECT_EQ(MakeSink(Options(""), &error), nullptr);
    EXPECT_NE(error.find("'loud'"), std::string::npos) << error;
    ::unsetenv("BREVANTA_MIDI_OUT");
}

TEST(SinkFactory, RejectsUnknownAudioDriver) {
    std::string error;
    EXPECT_EQ(MakeSink(Options("internal", "no-such-driver"), &error), nullptr);
    EXPECT_NE(error.find("no-such-driver"), std::string::npos);
    EXPECT_NE(MakeSink(Options("internal", AudioDriverNames().at(0)), &error), nullptr);
}

TEST(MidiPortSink, MatchesExactNameThenNumberThenPartOfName) {
    const std::vector<MidiPortInfo> ports = {
        {"ALSA", 0, "Midi Through:Midi Through Port-0 14:0"},
        {"ALSA", 1, "FLUID Synth (1234):Synth input port (1234:0) 128:0"},
        {"JACK", 0, "2"},
    };
    struct Case {
        const char* name;
        int index;
    };
    // The index is the position in the list, not the port's own number: "2" gives 2 though that
    // JACK port is number 0. "3" is past the end and gives -1 even though "1234" contains it, so a
    // number out of range is not tried as part of a name. "14:0" is not wholly a number and does
    // match as a part.
    const Case cases[] = {
        {"Midi Through:Midi Through Port-0 14:0", 0},
        {"2", 2},  // an exact name before a number
        {"1", 1},  // a number before a part of a name
        {"0", 0},
        {"3", -1},
        {"99999999999", -1},
        {"fluid", 1},
        {"THROUGH", 0},
        {"14:0", 0},
        {"nothing like it", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MatchMidiPort(ports, c.name), c.index);
    }
}

// Whatever ports this machine has, none fits this name: code 2, quietly, and no crash
// (a JACK or ALSA without a server must not bring the program down).
TEST(MidiPortSink, NoFittingPortGivesBadDevice) {
    std::vector<std::string> reports;
    MidiPortSink sink("no port is called this 7f3a",
                      [&](const std::string& line) { reports.push_back(line); });
    ::testing::internal::CaptureStderr();
    // Listed while stderr is captured, so anything printed by the listing fails the test as well.
    MidiPortList list = ListMidiPorts();
    int code = sink.Open();
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, kMidiOpenBadDevice);
    EXPECT_EQ(printed, "");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("no MIDI output port"), std::string::npos) << reports[0];
    // An empty list must come with a reason.
    if (list.ports.empty()) {
        EXPECT_FALSE(list.problems.empty());
    }
    // Sending and closing after a failed open must do no harm.
    sink.Send(CMidiOutput::PackNoteOn(38, 100));
    sink.Close();
}

}  // namespace
}  // namespace brevanta::sound
