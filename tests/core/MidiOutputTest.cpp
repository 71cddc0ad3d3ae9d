/*
 * Checks the path of a note from a lane of the document through CMidiOutput to a sink, and what
 * the user is told when a sink cannot open or stops working. Recording sinks stand in for devices:
 * they count opens and closes, keep the packed messages and return a chosen result code. An output
 * opens its sink when it is made, sends while that sink is open, and closes a sink that did open
 * when it is replaced or destroyed. Further tests cover the status line and the refusal to use the
 * recorder's own file as a pattern.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "BrevantaDoc.h"
#include "MidiOutput.h"
#include "ViewFixture.h"

namespace brevanta {
namespace {

using test::RecordingSink;
using test::ScriptedHost;

// Comparing neighbours proves a strict order, so no name occurs twice. The names and the notes are
// separate tables joined by index; the two entries checked have falling notes, 59 then 38, so
// sorting one table alone would break the pairing.
TEST(MidiOutput, NoteTableFollowsSortedNames) {
    for (std::size_t i = 1; i < kInstrumentNames.size(); ++i) {
        EXPECT_LT(kInstrumentNames[i - 1], kInstrumentNames[i]);
    }
    EXPECT_EQ(kInstrumentNames[13], "Ride Cymbal 2");
    EXPECT_EQ(kPercussionNotes[13], 59);
    EXPECT_EQ(kInstrumentNames[14], "Snare Drum 1");
    EXPECT_EQ(kPercussionNotes[14], 38);
}

// A lane's settings and the message they should give. The velocity has no meaning where no note is
// expected.
struct LaneCase {
    int instrument;
    double volume;
    std::optional<int> note;  // none: nothing is sent
    int velocity;
};

// Fractions are cut, not rounded: 41.58 becomes 41 and 0.99 becomes 0. Volumes outside 0 to 127
// are held at the nearer end, and NaN becomes 0. The limits matter before the conversion, because
// turning 1e300 or NaN into an int is undefined in C++. An instrument outside 0 to 15 sends
// nothing at all.
TEST(MidiOutput, SoundLanePacksNoteOnWithValidDataBytes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const LaneCase cases[] = {
        {13, 126.0, 59, 126}, {13, 41.58, 59, 41},       {0, 0.0, 36, 0},      {15, 0.99, 40, 0},
        {14, 127.0, 38, 127}, {14, 300.0, 38, 127},      {14, 1e300, 38, 127}, {14, -0.5, 38, 0},
        {14, -80.0, 38, 0},   {14, nan, 38, 0},          {16, 126.0, {}, 0},   {-1, 126.0, {}, 0},
        {1000, 126.0, {}, 0}, {-2147483647, 1.0, {}, 0},
    };
    for (const LaneCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "instrument " << c.instrument << " volume " << c.volume);
        CBrevantaDoc doc;
        doc.OnNewDocument();
        doc.m_instruments[2] = c.instrument;
        doc.m_volumes[2] = c.volume;
        RecordingSink sink;
        CMidiOutput output(&sink, {});
        output.SoundLane(doc, 2);
        if (!c.note) {
            EXPECT_TRUE(sink.sent.empty());
            continue;
        }
        // The message is read by index below, so a missing one must end the test here.
        ASSERT_EQ(sink.sent.size(), 1u);
        std::uint32_t m = sink.sent[0];
        // From the low byte up: the note-on status for MIDI channel 10, the note, the velocity,
        // and an empty top byte.
        EXPECT_EQ(m & 0xFF, 0x99u);
        EXPECT_EQ((m >> 8) & 0xFF, static_cast<std::uint32_t>(*c.note));
        EXPECT_EQ((m >> 16) & 0xFF, static_cast<std::uint32_t>(c.velocity));
        EXPECT_EQ(m >> 24, 0u);
    }
}

// 59 is 0x3B and 126 is 0x7E, which gives 0x007E3B99. A velocity of 0 is still sent as a note-on,
// with the third byte empty.
TEST(MidiOutput, SendNoteOnPacksLowByteFirst) {
    RecordingSink sink;
    CMidiOutput output(&sink, {});
    output.SendNoteOn(59, 126);
    output.SendNoteOn(38, 0);
    ASSERT_EQ(sink.sent.size(), 2u);
    EXPECT_EQ(sink.sent[0], 0x99u + 59u * 0x100u + 126u * 0x10000u);
    EXPECT_EQ(sink.sent[0], 0x007E3B99u);
    EXPECT_EQ(sink.sent[1], 0x00002699u);
}

// The view opens the output once; a failed open shows at most one "Sorry" box and
// the view runs on silently.
TEST(MidiOutput, OpenStepShowsOneMessagePerResultCode) {
    struct OpenCase {
        int code;
        std::string message;
    };
    // Codes without a text of their own, such as 3 or -1, still count as failures: no box appears,
    // but the output stays closed.
    const OpenCase cases[] = {
        {0, ""},
        {1, "There was an unknown error opening the MIDI device.The application may not work."},
        {2, "There is no default MIDI device.The application may not work."},
        {4, "Your default MIDI device is in use.The application may not work."},
        {7,
         "There was a memory error while opening the MIDI device.The application may not "
         "work."},
        {11, "Invalid parameter passed to midiOutOpen().The application may not work."},
        {68, "I can't find a MIDI device on your computer.The application may not work."},
        {3, ""},
        {5, ""},
        {6, ""},
        {69, ""},
        {-1, ""},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "result code " << c.code);
        RecordingSink sink;
        sink.openResult = c.code;
        ScriptedHost host;
        {
            CBrevantaDoc doc;
            doc.OnNewDocument();
            CBrevantaView view(doc, host, &sink);
            EXPECT_EQ(sink.opens, 1);
            if (c.message.empty()) {
                EXPECT_TRUE(host.messages.empty());
            } else {
                ASSERT_EQ(host.messages.size(), 1u);
                EXPECT_EQ(host.messages[0].first, c.message);
                EXPECT_EQ(host.messages[0].second, "Sorry");
            }
            EXPECT_EQ(view.GetMidiOutput().IsOpen(), c.code == 0);

            // Both ways of sending must reach an open sink, hence two messages; after a failed
            // open both are dropped quietly.
            view.GetMidiOutput().SendNoteOn(38, 100);
            view.GetMidiOutput().SoundLane(doc, 0);
            EXPECT_EQ(sink.sent.size(), c.code == 0 ? 2u : 0u);
        }
        EXPECT_EQ(sink.opens, 1);
        // A sink that never opened must not be closed, and destroying the view shows no further
        // message.
        EXPECT_EQ(sink.closes, c.code == 0 ? 1 : 0);
        EXPECT_EQ(host.messages.size(), c.message.empty() ? 0u : 1u);
    }
}

// A sink that failed to open says why; a file of the user's (a recording, an audio file) is
// no MIDI device, and its reason alone is the message.
TEST(MidiOutput, AFileThatCannotBeWrittenIsNamedWithoutADevicesWords) {
    // Lets a case choose the reason that the view finds when it asks the sink for its status after
    // a failed open.
    class FailingSink : public RecordingSink {
      public:
        SinkStatus status;
        SinkStatus Status() const override { return status; }
    };
    struct Case {
        std::string problem;
        bool fileOutput;
        std::string message;
    };
    // The reason gets a capital letter and a full stop. For a file it replaces the device text;
    // for a device it follows that text after a blank line. With no reason given, even a file
    // output falls back to the device text, so the user is never shown an empty box.
    const Case cases[] = {
        {"cannot write the MIDI recording \"x\": it is a named pipe (FIFO), not a file", true,
         "Cannot write the MIDI recording \"x\": it is a named pipe (FIFO), not a file."},
        {"no General MIDI soundfont found", false,
         "There was an unknown error opening the MIDI device.The application may not work.\n\n"
         "No General MIDI soundfont found."},
        {"", true,
         "There was an unknown error opening the MIDI device.The application may not work."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        FailingSink sink;
        sink.openResult = kMidiOpenError;
        sink.status.problem = c.problem;
        sink.status.fileOutput = c.fileOutput;
        ScriptedHost host;
        CBrevantaDoc doc;
        CBrevantaView view(doc, host, &sink);
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].first, c.message);
        EXPECT_EQ(host.messages[0].second, "Sorry");
        EXPECT_FALSE(view.GetMidiOutput().IsOpen());
    }
}

TEST(MidiOutput, ReopenClosesTheOldSinkAndOpensTheNewOne) {
    RecordingSink first;
    RecordingSink failing;
    failing.openResult = kMidiOpenAllocated;
    RecordingSink last;
    ScriptedHost host;
    CBrevantaDoc doc;
    CBrevantaView view(doc, host, &first);
    CMidiOutput& output = view.GetMidiOutput();

    // The old sink is closed once, and the new one's failure goes to the same host as a failure at
    // the start would.
    output.Reopen(&failing);
    EXPECT_EQ(first.closes, 1);
    EXPECT_EQ(failing.opens, 1);
    EXPECT_FALSE(output.IsOpen());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].first,
              "Your default MIDI device is in use.The application may not work.");
    // Sent while no sink is open: the note is lost, not kept for the next sink, as the single
    // message in the last one shows.
    output.SendNoteOn(38, 100);

    output.Reopen(&last);  // a failed sink is not closed again
    EXPECT_EQ(failing.closes, 0);
    EXPECT_TRUE(output.IsOpen());
    output.SendNoteOn(38, 100);
    EXPECT_TRUE(first.sent.empty());
    EXPECT_TRUE(failing.sent.empty());
    EXPECT_EQ(last.sent.size(), 1u);
    EXPECT_EQ(host.messages.size(), 1u);
}

// A sink that stops taking notes after some, as a recorder on a full disk does, and that
// writes into one file.
class FailingSink : public RecordingSink {
  public:
    std::size_t takes = 1;
    std::string file;
    void Send(std::uint32_t message) override {
        if (sent.size() < takes) {
            sent.push_back(message);
        } else {
            failure = "cannot write log: No space left on device";
        }
    }
    std::string Failure() const override { return failure; }
    // With no file set it claims no path, not even an empty one.
    bool WritesTo(const std::string& path) const override { return !file.empty() && path == file; }
    int Open() override {
        failure.clear();
        return RecordingSink::Open();
    }
    std::string failure;
};

TEST(MidiOutput, ASinkThatStopsIsReportedOncePerOpen) {
    FailingSink sink;
    std::vector<std::string> told;
    CMidiOutput output(&sink, {});
    // The function keeps a reference to the list, which is declared before the output and so
    // outlives it.
    output.SetFailureFunction([&](const std::string& why) { told.push_back(why); });
    output.SendNoteOn(38, 100);
    EXPECT_TRUE(told.empty());
    // The sink refuses all five notes and its failure text stays set, yet one report is expected.
    for (int i = 0; i < 5; ++i) {
        output.SendNoteOn(38, 100);
    }
    EXPECT_EQ(told, std::vector<std::string>{"cannot write log: No space left on device"});

    // Opened again, it may fail again and is told again.
    output.Reopen(&sink);
    // The sink still holds the note from before, which is as many as it takes. Emptied, it accepts
    // one note and fails on the second, as in the first round.
    sink.sent.clear();
    output.SendNoteOn(38, 100);
    output.SendNoteOn(38, 100);
    EXPECT_EQ(told.size(), 2u);
}

// The check applies to opening as well as saving; the flag changes just the verb in the message.
// Another file in the same folder is allowed.
TEST(MidiOutput, ThePatternIsNeverTheOutputsFile) {
    FailingSink sink;
    sink.file = "/music/log.beat";
    CMidiOutput output(&sink, {});
    for (bool saving : {false, true}) {
        EXPECT_TRUE(CheckOutputFile(output, "/music/song.beat", saving).ok);
        const FileResult refused = CheckOutputFile(output, "/music/log.beat", saving);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.message, std::string(saving ? "Cannot save" : "Cannot open") +
                                       " \"/music/log.beat\": the MIDI recorder is writing its "
                                       "notes into it.");
    }
    // A sink that did not open writes nowhere.
    sink.openResult = kMidiOpenError;
    // The sink would still claim the path, since its file name is unchanged, so the answer must
    // depend on whether the output is open.
    output.Reopen(&sink);
    EXPECT_TRUE(CheckOutputFile(output, "/music/log.beat", true).ok);
}

// The status line says the output, its rate and buffering, and how often the server found the
// stream empty where the output counts that.
TEST(MidiOutput, StatusLineSaysTheUnderrunsWhereTheyAreCounted) {
    struct Case {
        int underruns;
        const char* line;
    } const cases[] = {
        {-1, "PulseAudio, 64 kHz, 30.0 ms buffer"},
        {0, "PulseAudio, 64 kHz, 30.0 ms buffer, no underruns"},
        {1, "PulseAudio, 64 kHz, 30.0 ms buffer, 1 underrun"},
        {12, "PulseAudio, 64 kHz, 30.0 ms buffer, 12 underruns"},
    };
    for (const Case& c : cases) {
        SinkStatus status = SinkStatus::Playing("PulseAudio", 64000.0, 30.0);
        status.underruns = c.underruns;
        EXPECT_EQ(DescribeSinkStatus(status), c.line);
    }
    // A problem replaces the whole line: neither the output's name nor the three underruns appear.
    SinkStatus lost = SinkStatus::Playing("PulseAudio", 64000.0, 30.0);
    lost.underruns = 3;
    lost.problem = "the sound server went away";
    EXPECT_EQ(DescribeSinkStatus(lost), "the sound server went away");
}

// A null sink is a valid choice, not a failure: notes go nowhere and the user sees no message.
TEST(MidiOutput, WorksWithoutSink) {
    ScriptedHost host;
    CBrevantaDoc doc;
    doc.OnNewDocument();
    CBrevantaView view(doc, host, nullptr);
    view.GetMidiOutput().SoundLane(doc, 0);
    EXPECT_FALSE(view.GetMidiOutput().IsOpen());
    EXPECT_TRUE(host.messages.empty());
}

}  // namespace
}  // namespace brevanta
