// Windows build, under Wine: how far brevanta-cli.exe's notes land from the step grid at tempo
// 100 (24 ms steps), sent into the recorder and through WinMM into the test MIDI driver, and
// how late the step clock's waits wake (the waitable timer against a condition variable).
// Prints figures; judges nothing. Run after scripts/test-windows.sh, in its prefix:
//   WINEPREFIX=$PWD/build/windows/wine wine build/windows/bench/win_timing_bench.exe [PASSES]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "StepGrid.h"
#include "TimerClock.h"
#include "WinCli.h"
#include "WinMmSink.h"

namespace {

using brevanta::test::AbsPercentile;
using brevanta::test::CapturedNotes;
using brevanta::test::CliResult;
using brevanta::test::GridErrorsMs;
using brevanta::test::RunCli;
using brevanta::test::StepsNotes;
using brevanta::test::TempDir;
using brevanta::test::TimedMessage;

constexpr int kStepsPerPass = 56;

void Report(const char* what, const std::vector<TimedMessage>& expected,
            const std::vector<TimedMessage>& sent) {
    const std::vector<double> errors = GridErrorsMs(expected, sent);
    if (errors.empty()) {
        std::printf("%-34s no figures: %zu notes sent of %zu\n", what, sent.size(),
                    expected.size());
        return;
    }
    std::printf("%-34s %5zu notes  p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", what, errors.size(),
                AbsPercentile(errors, 0.5), AbsPercentile(errors, 0.99),
                AbsPercentile(errors, 1.0));
}

// Lateness of waits of one step period on a clock, as the sequencer waits.
template <typename Wait>
void WakeFigures(const char* what, Wait wait) {
    constexpr int kWaits = 400;
    std::vector<double> late;
    auto due = std::chrono::steady_clock::now();
    for (int i = 0; i < kWaits; ++i) {
        due += std::chrono::milliseconds(24);
        wait(due);
        late.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - due)
                .count());
    }
    std::printf("%-34s %5d waits  p50 %.3f ms  p99 %.3f ms  max %.3f ms late\n", what, kWaits,
                AbsPercentile(late, 0.5), AbsPercentile(late, 0.99), AbsPercentile(late, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
    const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const std::string pattern =
        brevanta::test::WinePath(std::string(BREVANTA_BENCH_DATA) + "/every-step.beat");
    const CliResult steps =
        RunCli({"steps", pattern, "--count", std::to_string(passes * kStepsPerPass)});
    const std::vector<TimedMessage> expected = StepsNotes(steps.out);
    std::printf(
        "every-step.beat, tempo 100 (24 ms steps), %d passes, brevanta-cli.exe under Wine\n",
        passes);

    TempDir dir;
    const std::string log = dir.File("recorder.txt");
    RunCli({"play", pattern, "--loops", std::to_string(passes), "--midi-out", "record:" + log});
    Report("recorder (sent, steady clock)", expected, CapturedNotes(brevanta::test::ReadFile(log)));

    const std::string capture = dir.File("capture.txt");
    {
        const brevanta::test::ScopedEnvironment environment("BREVANTA_CAPTURE_FILE", capture);
        RunCli({"play", pattern, "--loops", std::to_string(passes)});
    }
    Report("WinMM (test MIDI driver's clock)", expected,
           CapturedNotes(brevanta::test::ReadFile(capture)));

    // Control: the same notes sent from here through the same driver, each at its exact time
    // by spinning on the clock; the measurement itself should add nothing.
    const std::string control = dir.File("control.txt");
    {
        const brevanta::test::ScopedEnvironment environment("BREVANTA_CAPTURE_FILE", control);
        brevanta::winmm::WinMmSink sink;
        if (sink.Open() == brevanta::kMidiOpenOk) {
            const auto start = std::chrono::steady_clock::now();
            for (const TimedMessage& note : expected) {
                const auto due = start + std::chrono::microseconds(note.us);
                while (std::chrono::steady_clock::now() < due) {
                }
                sink.Send(note.status | (note.note << 8) | (note.velocity << 16));
            }
            sink.Close();
        }
    }
    Report("control: spun sends into WinMM", expected,
           CapturedNotes(brevanta::test::ReadFile(control)));

    brevanta::winmm::TimerClock timer;
    std::mutex mutex;
    std::condition_variable wake;
    WakeFigures(brevanta::winmm::TimerKindName(timer.Kind()), [&](auto due) {
        std::unique_lock lock(mutex);
        while (std::chrono::steady_clock::now() < due) {
            timer.WaitUntil(lock, wake, due);
        }
    });
    WakeFigures("condition variable", [&](auto due) {
        std::unique_lock lock(mutex);
        while (std::chrono::steady_clock::now() < due) {
            wake.wait_until(lock, due);
        }
    });
    std::printf(
        "Wine's timers are the host's (no 15.6 ms tick), so these say little about Windows. "
        "There,\n"
        "in principle: the high-resolution waitable timer (Windows 10 1803 and later) wakes\n"
        "within about 0.5 ms of its due time and timeBeginPeriod(1) within about 1-2 ms, where a\n"
        "condition variable waits on the 15.6 ms tick; the MMCSS Pro Audio task keeps other\n"
        "programs' threads from delaying the wake.\n");
    return 0;
}
