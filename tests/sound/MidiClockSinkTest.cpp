// MIDI clock with the recorder: the view's Play, Pause, Play, Stop and end point on the
// sequencer thread, on the real clock, as the window drives them.
#include "MidiClockSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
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

// A run the recorder must show: a message as it stands, or between fewest and most clocks.
struct ExpectedRun {
    std::string message;
    int fewest = 0;
    int most = 0;
};

ExpectedRun Clocks(int fewest, int most) {
    return {"", fewest, most};
}

TEST(MidiClock, TransportThroughTheRecorder) {
    struct Case {
        const char* name;
        std::function<void(ClockRig&)> play;  // as the window does it, from a new rig
        std::vector<ExpectedRun> runs;
    };
    const Case cases[] = {
        {"Play, Pause, Play, Stop",
         [](ClockRig& rig) {
             // Play from the beginning, four steps, Pause between steps.
             rig.Gui([&] { rig.view.OnPlay(); });
             rig.RunSteps(4);
             rig.Gui([&] { rig.view.OnPause(); });
             // Past the paused step's end: none of its clocks may follow the Stop.
             std::this_thread::sleep_for(std::chrono::milliseconds(40));
             rig.Gui([&] { rig.view.OnPlay(); });
             rig.RunSteps(2);
             rig.Gui([&] { rig.view.OnStop(); });
             rig.Gui([&] { rig.view.OnStop(); });  // stopped already: nothing more
         },
         // Steps 1 to 3 whole and step 4 up to the pause: Pause drops the clocks still to
         // come. Play again: the song position after 4 steps of 4 sixteenths, then Continue.
         // The second Stop says nothing.
         {{"250"},
          Clocks(3 * 24 + 1, 4 * 24),
          {"252"},
          {"242 16 0"},
          {"251"},
          Clocks(24 + 1, 2 * 24),
          {"252"}}},
        {"the end point",
         [](ClockRig& rig) {
             rig.Gui([&] {
                 rig.doc.m_stopPointColumn = 3;
                 rig.doc.m_stopPointRow = 9;
                 rig.doc.m_endPointSet = true;
                 rig.view.OnPlay();
             });
             rig.RunSteps(3);
             EXPECT_FALSE(rig.sequencer.Running());
         },
         // From the beginning to the end point in column 3: its step keeps its clocks.
         {{"250"}, Clocks(3 * 24, 3 * 24), {"252"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.File("clock.txt");
        {
            ClockRig rig(path);
            ASSERT_TRUE(rig.view.GetMidiOutput().IsOpen());
            c.play(rig);
            rig.sink.Close();  // after the last Stop, due when its step is over
        }
        const std::vector<std::string> messages = Messages(path);
        const std::vector<std::string> runs = Runs(messages);
        ASSERT_EQ(runs.size(), c.runs.size()) << ::testing::PrintToString(runs);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const ExpectedRun& expected = c.runs[i];
            if (!expected.message.empty()) {
                EXPECT_EQ(runs[i], expected.message) << i;
                continue;
            }
            ASSERT_EQ(runs[i].rfind("F8x", 0), 0u) << runs[i];
            const int clocks = std::stoi(runs[i].substr(3));
            EXPECT_GE(clocks, expected.fewest) << runs[i];
            EXPECT_LE(clocks, expected.most) << runs[i];
        }
        // A step's first clock goes before its notes: Start, then the clock.
        for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
            if (messages[i] == "250") {
                EXPECT_EQ(messages[i + 1], std::to_string(kClock)) << "after Start " << i;
            }
        }
    }
}

}  // namespace
}  // namespace brevanta::sound
