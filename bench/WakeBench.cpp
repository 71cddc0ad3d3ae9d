// How late this machine wakes a thread that does nothing but wait for each step's deadline,
// at the priority playback's thread gets (directly, through RealtimeKit, or none) and with
// the same timed wait: the floor under every send-time figure, since a step cannot leave
// before its thread runs. Run beside a playback, it tells a late step that the program held
// up from one that the machine did not run.
//
//   wake_bench SECONDS [PERIOD_MS]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "ThreadPriority.h"
#include "TimingStats.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Wake {
    double atS;     // the deadline, in seconds from the start
    double lateMs;  // how long after it the thread ran
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: wake_bench SECONDS [PERIOD_MS]\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const double periodMs = argc > 2 ? std::atof(argv[2]) : 24.0;
    if (seconds <= 0 || periodMs <= 0) {
        std::fprintf(stderr, "wake_bench: SECONDS and PERIOD_MS must be positive\n");
        return 2;
    }
    const auto count = static_cast<long>(seconds * 1000.0 / periodMs);
    std::vector<Wake> wakes;
    wakes.reserve(static_cast<std::size_t>(count));
    brevanta::StepPriority priority{};

    std::thread waiter([&] {
        priority = brevanta::RaiseStepThread();
        std::mutex mutex;
        std::condition_variable never;
        std::unique_lock lock(mutex);
        const Clock::time_point start = Clock::now() + std::chrono::milliseconds(100);
        const auto period = std::chrono::duration<double, std::milli>(periodMs);
        for (long k = 0; k < count; ++k) {
            const auto due = start + std::chrono::duration_cast<Clock::duration>(k * period);
            while (never.wait_until(lock, due) == std::cv_status::no_timeout) {
            }
            const double late =
                std::chrono::duration<double, std::milli>(Clock::now() - due).count();
            wakes.push_back({std::chrono::duration<double>(due - start).count(), late});
        }
    });
    waiter.join();

    std::vector<double> late;
    late.reserve(wakes.size());
    long overMs = 0;
    long overPeriod = 0;
    for (const Wake& wake : wakes) {
        late.push_back(wake.lateMs);
        overMs += wake.lateMs > 1.0;
        overPeriod += wake.lateMs > periodMs;
    }
    std::printf("A thread that only waits for each deadline (%s), a wake every %g ms, %ld wakes\n",
                brevanta::StepPriorityName(priority), periodMs, static_cast<long>(wakes.size()));
    std::printf("  wake lateness p50 / p99 / max            %.3f / %.3f / %.2f ms\n",
                bench::Percentile(late, 0.5), bench::Percentile(late, 0.99),
                bench::Percentile(late, 1.0));
    std::printf("  wakes more than 1 ms late, a period late %ld, %ld\n", overMs, overPeriod);
    // Where the worst ones were, to set beside a playback's late steps.
    std::vector<Wake> worst = wakes;
    const auto shown = std::min<std::size_t>(5, worst.size());
    std::partial_sort(worst.begin(), worst.begin() + static_cast<long>(shown), worst.end(),
                      [](const Wake& a, const Wake& b) { return a.lateMs > b.lateMs; });
    std::printf("  the latest, at seconds from the start:  ");
    for (std::size_t i = 0; i < shown; ++i) {
        std::printf(" %.1f s (%.2f ms)", worst[i].atS, worst[i].lateMs);
    }
    std::printf("\n");
    return 0;
}
