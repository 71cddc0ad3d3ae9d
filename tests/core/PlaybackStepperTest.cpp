#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "HeldNotes.h"
#include "MidiOutput.h"
#include "PlaybackStepper.h"
#include "TestUtil.h"
#include "ViewFixture.h"

namespace brevanta::test {
namespace {

constexpr int kBassDrum = 36;  // instrument 0 of a new pattern

CBrevantaDoc NewPattern(int tempo = 70) {
    CBrevantaDoc doc = Parsed(DataFile("new-pattern.beat"));
    doc.m_tempo = tempo;
    return doc;
}

// 64 steps a pass: columns 1-8 twice through the section from the start, then 9-28 and the
// lower strip. The jump back to the start stays inside the pass.
CBrevantaDoc SectionPattern() {
    CBrevantaDoc doc = NewPattern();
    doc.AppendRepeat(0, 2, 1);
    doc.Box(1, 1) = 1;
    doc.m_volumes[1] = 0;
    doc.Box(2, 2) = 1;  // silent in the program, but sent
    return doc;
}

// The stop point at a column of the band (row 9 after the upper strip's bar, 10 after the
// lower's): an end point, or else a repeat point.
CBrevantaDoc StopPointPattern(int row, int column, bool end) {
    CBrevantaDoc doc = NewPattern();
    doc.m_stopPointRow = row;
    doc.m_stopPointColumn = column;
    (end ? doc.m_endPointSet : doc.m_repeatPointSet) = true;
    return doc;
}

CBrevantaDoc EndingPattern() {
    return StopPointPattern(10, 4, true);
}

CBrevantaDoc LoopingPattern() {
    return StopPointPattern(9, 8, false);
}

// A section that repeats for ever never ends a pass.
CBrevantaDoc EndlessPattern() {
    CBrevantaDoc doc = NewPattern();
    doc.AppendRepeat(0, 1, -1);
    return doc;
}

TEST(PlaybackSchedule, PassesEndsAndTimeLimits) {
    struct Case {
        const char* name;
        std::function<CBrevantaDoc()> pattern;
        int loops;
        long long limitMs;
        long long steps;
        int passes;
        long long endMs;
        bool timeLimited;
    };
    const Case cases[] = {
        {"one pass", SectionPattern, 1, kDefaultTimeLimitMs, 64, 1, 65 * 128, false},
        {"two passes", SectionPattern, 2, kDefaultTimeLimitMs, 128, 2, 129 * 128, false},
        {"three passes", SectionPattern, 3, kDefaultTimeLimitMs, 192, 3, 193 * 128, false},
        // The end point stops playback whatever the loops; it sounds, and the file ends a
        // period after it.
        {"end point", EndingPattern, 3, kDefaultTimeLimitMs, 28 + 4, 1, 33 * 128, false},
        {"repeat point", LoopingPattern, 2, kDefaultTimeLimitMs, 16, 2, 17 * 128, false},
        // 896 ms; 1024 would lie past the limit.
        {"time limit", EndlessPattern, 1, 1000, 7, 1, 1000, true},
        // A step on the limit itself would not be heard.
        {"step on the limit", EndlessPattern, 1, 1024, 7, 1, 1024, true},
        // Loops below one play one pass.
        {"no loops", SectionPattern, 0, kDefaultTimeLimitMs, 64, 1, 65 * 128, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlaybackSchedule schedule = SchedulePlayback(c.pattern(), c.loops, c.limitMs);
        EXPECT_EQ(schedule.steps, c.steps);
        EXPECT_EQ(schedule.passes, c.passes);
        EXPECT_EQ(schedule.endMs, c.endMs);
        EXPECT_EQ(schedule.timeLimited, c.timeLimited);
        EXPECT_EQ(schedule.periodMs, 128);
        EXPECT_EQ(schedule.beatsPerBar, 4);
    }
}

TEST(PlaybackSchedule, NotesComeAtTheirStepsOnACopyOfThePattern) {
    const CBrevantaDoc doc = SectionPattern();
    for (int loops : {1, 2, 3}) {
        SCOPED_TRACE(loops);
        const PlaybackSchedule schedule = SchedulePlayback(doc, loops);
        ASSERT_EQ(schedule.notes.size(), 4u * loops);
        EXPECT_EQ(schedule.notes[0], (TimedNote{128, kBassDrum, 126}));
        EXPECT_EQ(schedule.notes[1], (TimedNote{256, kPercussionNotes[doc.m_instruments[1]], 0}));
        EXPECT_EQ(schedule.notes[2], (TimedNote{9 * 128, kBassDrum, 126}));
        if (loops > 1) {
            EXPECT_EQ(schedule.notes[4], (TimedNote{65 * 128, kBassDrum, 126}));
        }
    }
    // The document keeps its pass counters and flag: playback ran on a copy.
    EXPECT_EQ(doc.m_repeats.front().passes, 0);
    EXPECT_FALSE(doc.IsModified());
}

// The stepper gives the same notes a step at a time, and says which column each step played:
// the end point's own, though the view has gone back to the start when it stops.
TEST(PlaybackStepper, EachStepSaysWhatItPlayed) {
    CBrevantaDoc doc = EndingPattern();
    doc.Box(11, 4) = 1;
    doc.Box(1, 2) = 1;
    PlaybackStepper stepper(doc, kEveryPass, kNoTimeLimit);
    std::vector<TimedNote> notes;
    std::vector<TimedNote> all;
    std::vector<PlayedStep> played;
    while (stepper.Next(notes)) {
        all.insert(all.end(), notes.begin(), notes.end());
        played.push_back(stepper.Last());
    }
    EXPECT_EQ(all, SchedulePlayback(doc, kEveryPass, kNoTimeLimit).notes);
    ASSERT_EQ(played.size(), 32u);
    struct Expected {
        std::size_t index;
        int strip;
        int column;
        bool ended;
    };
    const Expected expected[] = {
        {0, kUpperStrip, 1, false},  {1, kUpperStrip, 2, false}, {27, kUpperStrip, 28, false},
        {28, kLowerStrip, 1, false}, {31, kLowerStrip, 4, true},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.index);
        const PlayedStep& step = played[e.index];
        EXPECT_EQ(step.timeMs, static_cast<long long>(e.index + 1) * 128);
        EXPECT_EQ(step.strip, e.strip);
        EXPECT_EQ(step.column, e.column);
        EXPECT_EQ(step.ended, e.ended);
    }
    EXPECT_EQ(stepper.Summary().endMs, 33 * 128);
    EXPECT_FALSE(stepper.Next(notes));  // over stays over
    EXPECT_TRUE(notes.empty());
}

// What reaches a sink, notes and transport in one order.
class EventLog : public MidiSink {
  public:
    int openResult = kMidiOpenOk;
    int closes = 0;
    std::vector<std::string> events;

    int Open() override { return openResult; }
    void Send(std::uint32_t message) override {
        events.push_back("note " + std::to_string((message >> 8) & 0xFF));
    }
    void Transport(MidiTransport what, std::chrono::microseconds period) override {
        const char* name = what == MidiTransport::Start      ? "start "
                           : what == MidiTransport::Continue ? "continue "
                                                             : "stop ";
        events.push_back(name + std::to_string(period.count()));
    }
    void Close() override { ++closes; }
};

// The notes of a step wait for Release; a Stop waits too and follows them, while Start and
// Continue go on at once.
TEST(HeldNotes, ReleaseSendsTheStepThenItsStop) {
    EventLog target;
    target.openResult = kMidiOpenAllocated;
    HeldNotes held(&target);
    EXPECT_EQ(held.Open(), kMidiOpenAllocated);
    EXPECT_EQ(held.OpenResult(), kMidiOpenAllocated);

    const auto period = std::chrono::microseconds(128000);
    held.Transport(MidiTransport::Start, period);
    held.Send(CMidiOutput::PackNoteOn(36, 100));
    held.Transport(MidiTransport::Stop, period);
    held.Send(CMidiOutput::PackNoteOn(38, 90));
    EXPECT_EQ(target.events, (std::vector<std::string>{"start 128000"}));
    EXPECT_EQ(held.Held().size(), 2u);
    held.Release();
    EXPECT_EQ(target.events,
              (std::vector<std::string>{"start 128000", "note 36", "note 38", "stop 128000"}));
    EXPECT_TRUE(held.Held().empty());
    held.Release();  // nothing held, not even the Stop
    EXPECT_EQ(target.events.size(), 4u);

    // Drop forgets the notes only: a Stop still goes with the next Release.
    target.events.clear();
    held.Send(CMidiOutput::PackNoteOn(42, 80));
    held.Transport(MidiTransport::Stop, period);
    held.Transport(MidiTransport::Continue, period);
    held.Drop();
    EXPECT_TRUE(held.Held().empty());
    held.Release();
    EXPECT_EQ(target.events, (std::vector<std::string>{"continue 128000", "stop 128000"}));

    held.Close();
    EXPECT_EQ(target.closes, 1);

    // Without a target it only holds.
    HeldNotes alone;
    EXPECT_EQ(alone.Open(), kMidiOpenOk);
    alone.Send(CMidiOutput::PackNoteOn(36, 100));
    alone.Transport(MidiTransport::Stop, period);
    alone.Release();
    EXPECT_TRUE(alone.Held().empty());
    alone.Close();
}

}  // namespace
}  // namespace brevanta::test
