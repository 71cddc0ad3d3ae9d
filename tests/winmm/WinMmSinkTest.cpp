// The WinMM output: a device chosen by what the user typed after "port:", the MIDI mapper
// (the test MIDI driver under Wine) opened by the program's output and its "Sorry" without one.
#include <gtest/gtest.h>

#include "MidiOutput.h"
#include "StepGrid.h"
#include "WinCli.h"
#include "WinMmSink.h"

namespace brevanta::test {
namespace {

TEST(WinMmPorts, ADeviceIsChosenByNameThenNumberThenPartOfItsName) {
    const std::vector<winmm::WinMmPort> ports = {
        {0, "Microsoft GS Wavetable Synth"}, {1, "USB MIDI Out"}, {2, "2"}, {3, "usb midi out 2"}};
    struct Case {
        const char* typed;
        int chosen;
    };
    const Case cases[] = {
        {"USB MIDI Out", 1},           // exact name first, although a later one contains it
        {"usb midi out 2", 3},         // exact, not the first that contains it
        {"2", 2},                      // a device named "2" beats device number 2
        {"1", 1},                      // by number
        {"3", 3},                      //
        {"4", -1},                     // no such number: not taken as part of a name
        {"99999999999999999999", -1},  // too long to be a number, and no name holds it
        {"wavetable", 0},              // part of a name, case aside
        {"MIDI", 1},                   // the first that holds it
        {"Roland", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(winmm::MatchWinMmPort(ports, c.typed), c.chosen) << "'" << c.typed << "'";
    }
}

TEST(WinMmOutput, NotesReachTheMidiMapperAsNoteOnsOnTheDrumChannel) {
    TempDir dir;
    const std::string capture = dir.File("capture.txt");
    const ScopedEnvironment environment("BREVANTA_CAPTURE_FILE", capture);
    winmm::WinMmSink sink;
    std::vector<std::string> sorry;
    {
        CMidiOutput output(&sink, [&](const std::string& text) { sorry.push_back(text); });
        ASSERT_TRUE(output.IsOpen());
        output.SendNoteOn(38, 126);
        output.SendNoteOn(42, 0);
        EXPECT_EQ(sink.Status().output, "Windows MIDI mapper");
    }
    EXPECT_TRUE(sorry.empty());
    const std::vector<TimedMessage> sent = CapturedNotes(ReadFile(capture));
    ASSERT_EQ(sent.size(), 2u) << ReadFile(capture);
    EXPECT_EQ(sent[0].status, 0x99u);
    EXPECT_EQ(sent[0].note, 38u);
    EXPECT_EQ(sent[0].velocity, 126u);
    EXPECT_EQ(sent[1].note, 42u);
    EXPECT_EQ(sent[1].velocity, 0u);
}

// No MIDI device: the program's own "Sorry" with Windows' reason below it, once, and the
// output stays silent while the program runs on.
TEST(WinMmOutput, WithoutADeviceTheSorryMessageGivesWindowsReason) {
    const ScopedEnvironment environment("BREVANTA_CAPTURE_DEVICES", "0");
    winmm::WinMmSink sink;
    std::vector<std::string> sorry;
    CMidiOutput output(&sink, [&](const std::string& text) { sorry.push_back(text); });
    EXPECT_FALSE(output.IsOpen());
    ASSERT_EQ(sorry.size(), 1u);
    EXPECT_EQ(sorry[0].rfind("I can't find a MIDI device on your computer.The application may "
                             "not work.\n\nCannot open the MIDI mapper: ",
                             0),
              0u)
        << sorry[0];
    EXPECT_NE(sorry[0].find("(this system has no MIDI output device)."), std::string::npos)
        << sorry[0];
    output.SendNoteOn(38, 126);  // nothing to send to, and nothing breaks
    EXPECT_EQ(sorry.size(), 1u);
}

}  // namespace
}  // namespace brevanta::test
