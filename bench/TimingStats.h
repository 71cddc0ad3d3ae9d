#pragma once

// Figures of send or onset times against the ideal grid of playback steps.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace bench {

// The value below which a share p (0 to 1) of the values lie; 0 for none.
inline double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

struct GridFigures {
    long steps = 0;
    long missing = 0;  // grid steps with no event (dropped ticks)
    double p50 = 0.0;  // |error| in ms
    double p99 = 0.0;
    double max = 0.0;
    double first = 0.0;  // signed error of the first and the last step, ms
    double last = 0.0;
    double firstGap = 0.0;     // time from the first step to the second, ms
    std::vector<double> step;  // the grid step of each time
};

// A send never leaves earlier than this before its step's time on the fitted grid: the
// sequencer waits for each deadline, and the grid's origin is their median.
constexpr double kEarliestMs = 2.0;

// times: one per step (ms, increasing); period: ms. Each time is put on the last grid step at
// or before it (less kEarliestMs), k = floor((t - t0 + kEarliestMs) / period), so that a step
// sent up to nearly a period late shows as late instead of early on the next step; the grid's
// origin is the median of t - k × period, so that a late first step or drift shows up as
// error instead of moving the grid.
inline GridFigures FitGrid(const std::vector<double>& times, double period) {
    GridFigures f;
    if (times.size() < 2) {
        return f;
    }
    std::vector<double> k(times.size());
    std::vector<double> origin(times.size());
    // Place each step from its predecessor so that a far-late step does not confuse the count.
    k[0] = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        k[i] =
            k[i - 1] + std::max(1.0, std::floor((times[i] - times[i - 1] + kEarliestMs) / period));
    }
    // Then again from the grid's origin, which does not drift: a late step no longer shifts
    // the steps after it.
    double t0 = 0.0;
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < times.size(); ++i) {
            origin[i] = times[i] - k[i] * period;
        }
        std::vector<double> sorted = origin;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2),
                         sorted.end());
        t0 = sorted[sorted.size() / 2];
        for (size_t i = 0; i < times.size(); ++i) {
            k[i] = std::floor((times[i] - t0 + kEarliestMs) / period);
        }
    }
    std::vector<double> error(times.size());
    for (size_t i = 0; i < times.size(); ++i) {
        error[i] = std::fabs(times[i] - (t0 + k[i] * period));
    }
    f.steps = static_cast<long>(times.size());
    f.step = k;
    f.missing = static_cast<long>(k.back() - k.front()) + 1 - f.steps;
    f.first = times.front() - (t0 + k.front() * period);
    f.last = times.back() - (t0 + k.back() * period);
    f.firstGap = times[1] - times[0];
    std::sort(error.begin(), error.end());
    auto at = [&](double q) {
        return error[std::min(
            error.size() - 1,
            static_cast<size_t>(q * static_cast<double>(error.size() - 1) + 0.5))];
    };
    f.p50 = at(0.5);
    f.p99 = at(0.99);
    f.max = error.back();
    return f;
}

// One line per figure: name, value, goal, and whether it is met.
inline void PrintFigure(const char* name, double value, const char* unit, const char* goal,
                        bool met) {
    std::printf("  %-46s %10.3f %-3s  goal %-12s %s\n", name, value, unit, goal,
                met ? "ok" : "MISSED");
}

// The goals for the send error, in ms, are given for a busy desktop's run.
inline void PrintGrid(const char* what, const GridFigures& f, double period, double p99Goal = 1.0,
                      double maxGoal = 3.0) {
    char p99Text[32];
    char maxText[32];
    std::snprintf(p99Text, sizeof p99Text, "<= %g ms", p99Goal);
    std::snprintf(maxText, sizeof maxText, "<= %g ms", maxGoal);
    std::printf("%s: %ld steps, %.0f ms each, %ld dropped\n", what, f.steps, period, f.missing);
    PrintFigure("send error p50", f.p50, "ms", "-", true);
    PrintFigure("send error p99", f.p99, "ms", p99Text, f.p99 <= p99Goal);
    PrintFigure("send error max", f.max, "ms", maxText, f.max <= maxGoal);
    PrintFigure("first step error", f.first, "ms", "|e| <= 1 ms", std::fabs(f.first) <= 1.0);
    PrintFigure("last step error (drift)", f.last, "ms", "|e| <= 1 ms", std::fabs(f.last) <= 1.0);
    PrintFigure("first to second step", f.firstGap, "ms", "= period",
                std::fabs(f.firstGap - period) <= 1.0);
}

}  // namespace bench
