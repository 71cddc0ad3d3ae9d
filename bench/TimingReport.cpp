// Reads a recorder file ("<microseconds> <status> <note> <velocity>" per line) of a playback
// in which every step sounds, and prints how far each step's first note was sent from the
// ideal grid of steps.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "TimingStats.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        std::cerr << "usage: timing_report RECORD_FILE PERIOD_MS TITLE [P99_GOAL_MS MAX_GOAL_MS]\n";
        return 2;
    }
    const double period = std::atof(argv[2]);
    std::ifstream in(argv[1]);
    std::vector<double> times;
    long long micros = 0;
    unsigned status = 0, note = 0, velocity = 0;
    while (in >> micros >> status >> note >> velocity) {
        const double ms = static_cast<double>(micros) / 1000.0;
        // The notes of one step leave together, within microseconds; a step's time is its
        // first note's. (A step sent late may come only a little before the next one.)
        if (times.empty() || ms - times.back() > 1.0) {
            times.push_back(ms);
        }
    }
    if (times.size() < 2) {
        std::cerr << "timing_report: too few steps in " << argv[1] << '\n';
        return 1;
    }
    if (argc == 6) {
        bench::PrintGrid(argv[3], bench::FitGrid(times, period), period, std::atof(argv[4]),
                         std::atof(argv[5]));
    } else {
        bench::PrintGrid(argv[3], bench::FitGrid(times, period), period);
    }
    return 0;
}
