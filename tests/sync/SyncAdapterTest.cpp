// A source's line as the sequencer takes it: on the clock the steps go by, which may be an
// output's frame clock running at its stream's pace rather than the steady clock's.
#include "SyncAdapter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

namespace brevanta::sync {
namespace {

double SteadyNow() {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Steps half a second apart, step 4 at `time` of its timeline; Link's timeline is microseconds
// of the steady clock here.
class FixedSource : public SyncSource {
  public:
    FixedSource(Timeline timeline, double time) {
        m_snapshot.present = true;
        m_snapshot.rolling = true;
        m_snapshot.timeline = timeline;
        m_snapshot.unitsPerSecond = timeline == Timeline::LinkMicroseconds ? 1e6 : 1e9;
        m_snapshot.phase = {time, 4.0, 0.5 * m_snapshot.unitsPerSecond};
    }
    SyncSnapshot Snapshot() const override { return m_snapshot; }
    std::optional<SyncRequest> TakeRequest() override { return std::nullopt; }
    std::string StatusText() const override { return {}; }
    std::optional<double> SteadyNsOf(double t) const override {
        return m_snapshot.timeline == Timeline::LinkMicroseconds ? t * 1e3 : t;
    }

  private:
    SyncSnapshot m_snapshot;
};

// An output's clock that stands this far ahead of the steady clock now.
class AheadClock : public StepClock {
  public:
    explicit AheadClock(std::chrono::nanoseconds ahead) : m_ahead(ahead) {}
    Clock::time_point Now() const override { return Clock::now() + m_ahead; }
    void WaitUntil(std::unique_lock<std::mutex>&, std::condition_variable&,
                   Clock::time_point) override {}

  private:
    std::chrono::nanoseconds m_ahead;
};

class LateSink : public MidiSink {
  public:
    int Open() override { return 0; }
    void Send(std::uint32_t) override {}
    void Close() override {}
    std::chrono::microseconds Latency() const override { return std::chrono::milliseconds(16); }
};

struct AdapterCase {
    const char* name;
    Timeline timeline;
    bool heardThrough;       // the output's latency given
    double expectedShiftMs;  // the line's time on the clock less the source's, on the steady clock
    bool toldLatency = false;  // no output given, its latency told instead
};

std::ostream& operator<<(std::ostream& out, const AdapterCase& c) {
    return out << c.name;
}

class SourceTimeOnAClock : public ::testing::TestWithParam<AdapterCase> {};

// The clock is 3 ms ahead of the steady clock: a steady time is 3 ms later on it, wherever the
// output's stream has run off the steady clock's pace. Link's beats are where they are heard:
// an output 16 ms late plays them 16 ms early; a MIDI clock's steps keep their time.
TEST_P(SourceTimeOnAClock, PutsTheStepsWhereTheyAreNow) {
    const AdapterCase& c = GetParam();
    const double steadyTime = SteadyNow() + 100e6;
    FixedSource source(c.timeline,
                       c.timeline == Timeline::LinkMicroseconds ? steadyTime / 1e3 : steadyTime);
    LateSink sink;
    SourceTime adapter(source, nullptr, c.heardThrough ? &sink : nullptr);
    if (c.toldLatency) {
        adapter.SetHeardLatency(sink.Latency());
    }
    const AheadClock clock(std::chrono::milliseconds(3));
    const std::optional<SyncLine> line = adapter.LineOn(clock);
    ASSERT_TRUE(line.has_value());
    const double onClock =
        static_cast<double>(line->time.time_since_epoch().count()) + (4.0 - line->step) * 500e6;
    EXPECT_NEAR((onClock - steadyTime) / 1e6, c.expectedShiftMs, 0.01);
    EXPECT_NEAR(line->periodNs, 500e6, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Timelines, SourceTimeOnAClock,
    ::testing::Values(AdapterCase{"SteadyMidiClock", Timeline::SteadyNanoseconds, true, 3.0},
                      AdapterCase{"Link", Timeline::LinkMicroseconds, false, 3.0},
                      AdapterCase{"LinkHeardThroughALateOutput", Timeline::LinkMicroseconds, true,
                                  3.0 - 16.0},
                      AdapterCase{"LinkToldTheOutputsLatency", Timeline::LinkMicroseconds, false,
                                  3.0 - 16.0, true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace brevanta::sync
