// The sync source a text names.
#include "SyncChoice.h"

#include <gtest/gtest.h>

#include <vector>

namespace brevanta::sync {
namespace {

// In rows with `valid` false the fields after it are placeholders: the test returns before it
// compares them.
struct ChoiceCase {
    const char* text;
    bool valid;
    SyncChoice::Kind kind;
    // The text after the first colon, later colons kept: "midi-clock:Drum Pad:out" gives "Drum
    // Pad:out", and "midi-clock:2" the text "2", not a number.
    const char* port;
    bool master;
    bool startStop;
};

class Choices : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Choices, AreReadFromTheirText) {
    const ChoiceCase& c = GetParam();
    std::string why;
    const auto choice = ParseSyncChoice(c.text, &why);
    // Has to be an ASSERT: it ends the test on a mismatch, so `choice` is not dereferenced empty
    // below.
    ASSERT_EQ(choice.has_value(), c.valid) << c.text;
    if (!c.valid) {
        // The refused text is quoted whole, option included, as in "jack-transport:slave".
        EXPECT_EQ(why, std::string("no sync source named ") + c.text +
                           " (midi-clock[:PORT], jack-transport[:master], link[:start-stop])");
        return;
    }
    EXPECT_EQ(choice->kind, c.kind);
    EXPECT_EQ(choice->port, c.port);
    EXPECT_EQ(choice->master, c.master);
    EXPECT_EQ(choice->startStop, c.startStop);
}

using S = SyncChoice;
// With no name generator the rows are numbered by position, so a row put in the middle renames
// those after it.
INSTANTIATE_TEST_SUITE_P(
    Texts, Choices,
    ::testing::Values(ChoiceCase{"midi-clock", true, S::MidiClock, "", false, false},
                      ChoiceCase{"midi-clock:Drum Pad:out", true, S::MidiClock, "Drum Pad:out",
                                 false, false},
                      ChoiceCase{"midi-clock:2", true, S::MidiClock, "2", false, false},
                      ChoiceCase{"jack-transport", true, S::JackTransport, "", false, false},
                      ChoiceCase{"jack-transport:master", true, S::JackTransport, "", true, false},
                      ChoiceCase{"link", true, S::Link, "", false, false},
                      ChoiceCase{"link:start-stop", true, S::Link, "", false, true},
                      ChoiceCase{"jack-transport:slave", false, S::MidiClock, "", false, false},
                      ChoiceCase{"link:", false, S::MidiClock, "", false, false},
                      ChoiceCase{"midiclock", false, S::MidiClock, "", false, false},
                      ChoiceCase{"", false, S::MidiClock, "", false, false}));

// A name that no JACK port has is an ALSA port's: where there is none (or no ALSA sequencer,
// on a machine without a sound card) the reason is said plainly, without RtMidi's function.
TEST(SyncChoice, APortThatIsNowhereIsSaid) {
    std::string why;
    // Parsing accepts the port without looking for it; only opening fails, and its reason lands in
    // the same `why`.
    const auto source =
        OpenSyncSource(*ParseSyncChoice("midi-clock:Drum Pad", &why), 500e6, 4, &why);
    EXPECT_EQ(source, nullptr);
    EXPECT_FALSE(why.empty());
    // A "::" would mean a qualified C++ function name had got into the message.
    EXPECT_EQ(why.find("::"), std::string::npos) << why;
}

}  // namespace
}  // namespace brevanta::sync
