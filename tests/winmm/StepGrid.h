#pragma once

// What `steps` says a pattern plays, what a capture (the test MIDI driver's file or a recorder
// log) shows was sent, and how far each message lies from its step on the grid.

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace brevanta::test {

struct TimedMessage {
    long long us = 0;  // when: the step's ideal time, or when the message arrived
    unsigned status = 0;
    unsigned note = 0;
    unsigned velocity = 0;
};

// The note-ons of `steps` output ("<ms> <strip> <column> <note>:<velocity>..."), each at its
// step's time, in the order sent.
inline std::vector<TimedMessage> StepsNotes(const std::string& stepsOutput) {
    std::vector<TimedMessage> notes;
    std::istringstream lines(stepsOutput);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        long long ms = 0;
        int strip = 0;
        int column = 0;
        if (!(fields >> ms >> strip >> column)) {
            continue;  // "end"
        }
        for (std::string note; fields >> note;) {
            const std::size_t colon = note.find(':');
            notes.push_back({ms * 1000, 0x99,
                             static_cast<unsigned>(std::stoul(note.substr(0, colon))),
                             static_cast<unsigned>(std::stoul(note.substr(colon + 1)))});
        }
    }
    return notes;
}

// Lines "<us> <status> <data 1> <data 2>": the driver's capture or a recorder's log (whose
// one-byte messages are left out: only notes are judged).
inline std::vector<TimedMessage> CapturedNotes(const std::string& text) {
    std::vector<TimedMessage> notes;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        TimedMessage m;
        if (fields >> m.us >> m.status >> m.note >> m.velocity) {
            notes.push_back(m);
        }
    }
    return notes;
}

// Each sent message's distance (ms) from its step's time on a fixed grid of the step period:
// the grid anchored once, at the median offset, with no slope fitted. Empty unless the
// messages are the expected ones in the expected order.
inline std::vector<double> GridErrorsMs(const std::vector<TimedMessage>& expected,
                                        const std::vector<TimedMessage>& sent) {
    if (expected.size() != sent.size() || expected.empty()) {
        return {};
    }
    std::vector<double> offsets;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].status != expected[i].status || sent[i].note != expected[i].note ||
            sent[i].velocity != expected[i].velocity) {
            return {};
        }
        offsets.push_back(static_cast<double>(sent[i].us - expected[i].us) / 1000.0);
    }
    std::vector<double> sorted = offsets;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2),
                     sorted.end());
    const double anchor = sorted[sorted.size() / 2];
    for (double& offset : offsets) {
        offset -= anchor;
    }
    return offsets;
}

// The value below which a share p (0 to 1) of the absolute values lie.
inline double AbsPercentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    for (double& v : values) {
        v = v < 0 ? -v : v;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace brevanta::test
