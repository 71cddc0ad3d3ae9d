// MIDI clock with the recorder: the view's Play, Pause, Play, Stop and end point on the
// sequencer thread, on the real clock, as the window drives them.
#include "MidiClockSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BrevantaDoc.h"
#include "BrevantaView.h"
#include "RecorderSink.h"
#include "Sequencer.h"
#include "StepClock.h"
#include "TestUtil.h"
#include "ThreadPriority.h"

namespace brevanta::sound {
namespace {

constexpr std::uint32_t kClock = 0xF8;

// A view playing through the clock and the recorder; the test thread is the window's.
struct ClockRig {
    explicit ClockRig(const std::string& path)
        : sink(std::make_unique<RecorderSink>(path)), view(doc, host, &sink) {
        doc.m_tempo = 100;  // 24 ms steps
        doc.Box(1, 1) = 1;  // a note in column 1 of the upper strip
        sequencer.Attach(view);
        sequencer.SetObserver([this](const Sequencer::Tick&) {
            {
                const std::lock_guard lock(mutex);
                ++steps;
            }
            stepped.notify_all();
        });
        sequencer.Launch(RaiseStepThread);  // as the programs do
    }
    ~ClockRig() { sequencer.Shutdown(); }

    template <class F>
    void Gui(F f) {
        const ViewLock::Hold hold(doc.Lock());
        f();
    }
    // Waits until count more steps have run.
    void RunSteps(long long count) {
        std::unique_lock lock(mutex);
        const long long until = steps + count;
        ASSERT_TRUE(
            stepped.wait_for(lock, std::chrono::seconds(10), [&] { return steps >= until; }));
    }

    CBrevantaDoc doc;
    RealClock clock;
    Sequencer sequencer{clock};
    SequencerHost host{sequencer};
    MidiClockSink sink;
    CBrevantaView view;
    std::mutex mutex;
    std::condition_variable stepped;
    long long steps = 0;
};

// The recorder's messages as runs: each transport message ("250", "242 16 0", ...) in its
// place and the clocks between them counted ("F8x24"); the notes left out (a busy machine
// may send a step's later clocks before its notes are all out).
std::vector<std::string> Runs(const std::vector<std::string>& messages) {
    std::vector<std::string> runs;
    int clocks = 0;
    for (const std::string& message : messages) {
        if (message == std::to_string(kClock)) {
            ++clocks;
        } else if (message.rfind("153 ", 0) != 0) {
            if (clocks > 0) {
                runs.push_back("F8x" + std::to_string(clocks));
                clocks = 0;
            }
            runs.push_back(message);
        }
    }
    if (clocks > 0) {
        runs.push_back("F8x" + std::to_string(clocks));
    }
    return runs;
}

// The recorder's lines without their times.
std::vector<std::string> Messages(const std::string& path) {
    std::vector<std::string> messages;
    std::istringstream in(test::ReadFile(path));
    for (std::string line; std::getline(in, line);) {
        messages.push_back(line.substr(line.find(' ') + 1));
    }
    return messages;
}

TEST(MidiClock, PlayPausePlayStopAndTheEndPointThroughTheRecorder) {
    test::TempDir dir;
    const std::string path = dir.File("clock.txt");
    {
        ClockRig rig(path);
        ASSERT_TRUE(rig.view.GetMidiOutput().IsOpen());
        // Play from the beginning, four steps, Pause between steps.
        rig.Gui([&] { rig.view.OnPlay(); });
        rig.RunSteps(4);
        rig.Gui([&] { rig.view.OnPause(); });
        // Past the paused step's end: none of its clocks may follow the Stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        // Play again: the song position of step 5 (4 steps of 4 sixteenths), then Continue.
        rig.Gui([&] { rig.view.OnPlay(); });
        rig.RunSteps(2);
        rig.Gui([&] { rig.view.OnStop(); });
        rig.Gui([&] { rig.view.OnStop(); });  // stopped already: nothing more
        // From the beginning to an end point in column 3: its step keeps its clocks.
        rig.Gui([&] {
            rig.doc.m_stopPointColumn = 3;
            rig.doc.m_stopPointRow = 9;
            rig.doc.m_endPointSet = true;
            rig.view.OnPlay();
        });
        rig.RunSteps(3);
        EXPECT_FALSE(rig.sequencer.Running());
        rig.sink.Close();  // after the end point's Stop, due when its step is over
    }
    const std::vector<std::string> messages = Messages(path);
    const std::vector<std::string> runs = Runs(messages);
    ASSERT_EQ(runs.size(), 10u) << ::testing::PrintToString(runs);
    // Steps 1 to 3 whole and step 4 up to the pause: Pause drops the clocks still to come.
    EXPECT_EQ(runs[0], "250");
    const int paused = std::stoi(runs[1].substr(3));
    EXPECT_GT(paused, 3 * 24) << runs[1];
    EXPECT_LE(paused, 4 * 24) << runs[1];
    EXPECT_EQ(runs[2], "252");
    // Play again: the song position after 4 steps of 4 sixteenths, then Continue.
    EXPECT_EQ(runs[3], "242 16 0");
    EXPECT_EQ(runs[4], "251");
    const int resumed = std::stoi(runs[5].substr(3));
    EXPECT_GT(resumed, 24) << runs[5];
    EXPECT_LE(resumed, 2 * 24) << runs[5];
    EXPECT_EQ(runs[6], "252");  // Stop; the second Stop says nothing
    // From the beginning to the end point: three whole steps, then Stop.
    EXPECT_EQ(runs[7], "250");
    EXPECT_EQ(runs[8], "F8x" + std::to_string(3 * 24));
    EXPECT_EQ(runs[9], "252");
    // A step's first clock goes before its notes: Start, then the clock.
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
        if (messages[i] == "250") {
            EXPECT_EQ(messages[i + 1], std::to_string(kClock)) << "after Start " << i;
        }
    }
}

}  // namespace
}  // namespace brevanta::sound
