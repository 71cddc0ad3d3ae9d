// Choosing a WinMM device by what the user typed after "port:".
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brevanta::test
