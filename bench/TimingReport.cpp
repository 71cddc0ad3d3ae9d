// Reads a recorder file ("<microseconds> <status> <note> <velocity>" per note) of a playback
// in which every step sounds, and prints how far each step's first note was sent from the
// ideal grid of steps.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "TimingStats.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: timing_report RECORD_FILE PERIOD_MS TITLE\n";
        return 2;
    }
    const double period = std::atof(argv[2]);
    std::ifstream in(argv[1]);
    std::vector<double> times;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        long long micros = 0;
        unsigned status = 0;
        // Notes only: the MIDI clock's messages have a status of 0xF0 or more.
        if (!(fields >> micros >> status) || status >= 0xF0) {
            continue;
        }
        const double ms = static_cast<double>(micros) / 1000.0;
        // The notes of one step follow each other at once; a step's time is its first note's.
        if (times.empty() || ms - times.back() > period / 2) {
            times.push_back(ms);
        }
    }
    if (times.size() < 2) {
        std::cerr << "timing_report: too few steps in " << argv[1] << '\n';
        return 1;
    }
    bench::PrintGrid(argv[3], bench::FitGrid(times, period), period);
    return 0;
}
