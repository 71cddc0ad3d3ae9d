#pragma once

// Finding note onsets in the audio that the built-in synth wrote.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FluidSynthSink.h"

namespace bench {

// The left channel of a 16-bit or float WAV file, or empty.
inline std::vector<float> ReadWavLeft(const std::string& path, double& rate) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> left;
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
        return left;
    }
    int format = 0, channels = 0, bits = 0;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        const char* body = &bytes[at + 8];
        const size_t available = std::min<size_t>(size, bytes.size() - at - 8);
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0) {
            std::uint16_t f = 0, c = 0, b = 0;
            std::uint32_t r = 0;
            std::memcpy(&f, body, 2);
            std::memcpy(&c, body + 2, 2);
            std::memcpy(&r, body + 4, 4);
            std::memcpy(&b, body + 14, 2);
            format = f == 0xFFFE ? (b == 32 ? 3 : 1) : f;
            channels = c;
            rate = r;
            bits = b;
        } else if (std::memcmp(&bytes[at], "data", 4) == 0 && channels > 0) {
            const size_t frameBytes = static_cast<size_t>(channels) * bits / 8;
            for (size_t i = 0; i + frameBytes <= available; i += frameBytes) {
                if (format == 3 && bits == 32) {
                    float v = 0;
                    std::memcpy(&v, body + i, 4);
                    left.push_back(v);
                } else if (bits == 16) {
                    std::int16_t v = 0;
                    std::memcpy(&v, body + i, 2);
                    left.push_back(v / 32768.0f);
                }
            }
        }
        at += 8 + size + (size & 1);
    }
    return left;
}

// The frame within [from, to) at which the template matches the signal best.
inline long BestMatch(const std::vector<float>& signal, const std::vector<float>& shape, long from,
                      long to) {
    long best = from;
    double bestScore = -1e300;
    for (long lag = std::max(0L, from); lag < to; ++lag) {
        if (lag + static_cast<long>(shape.size()) > static_cast<long>(signal.size())) {
            break;
        }
        double dot = 0, energy = 0;
        for (size_t i = 0; i < shape.size(); ++i) {
            dot += signal[lag + i] * shape[i];
            energy += signal[lag + i] * signal[lag + i];
        }
        const double score = dot / std::sqrt(energy + 1e-12);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// The first 5 ms of the note alone, rendered offline at this rate from frame 0.
inline std::vector<float> NoteShape(double rate, std::uint32_t noteOn) {
    brevanta::sound::SynthOptions offline;
    offline.offline = true;
    offline.sampleRate = rate;
    brevanta::sound::FluidSynthSink alone(offline);
    if (alone.Open() != 0) {
        return {};
    }
    alone.Send(noteOn);
    std::vector<float> left(4096), right(4096);
    alone.Render(left.data(), right.data(), static_cast<int>(left.size()));
    return std::vector<float>(left.begin(), left.begin() + static_cast<long>(rate / 200));
}

// For each step (its ideal time in ms after the first step's): where its note starts in the
// signal, in ms after the first note, minus that ideal time; then less the median, so that
// the fixed latency drops out and what is left is each onset's error.
inline std::vector<double> OnsetErrors(const std::vector<float>& signal,
                                       const std::vector<float>& shape, double rate,
                                       const std::vector<double>& idealMs, double maxLateMs) {
    std::vector<double> result;
    long first = 0;
    while (first < static_cast<long>(signal.size()) && std::fabs(signal[first]) < 1e-3f) {
        ++first;
    }
    const long window = static_cast<long>(rate * 0.004);
    first = BestMatch(signal, shape, first - window, first + window);
    const double framesPerMs = rate / 1000.0;
    const long before = static_cast<long>(framesPerMs * 2);
    const long after = static_cast<long>(framesPerMs * (maxLateMs + 3));
    for (double since : idealMs) {
        const long expected = first + std::lround(since * framesPerMs);
        const long found = BestMatch(signal, shape, expected - before, expected + after);
        result.push_back(static_cast<double>(found) / framesPerMs - since);
    }
    if (result.empty()) {
        return result;
    }
    std::vector<double> sorted = result;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2),
                     sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (double& value : result) {
        value -= median;
    }
    return result;
}

}  // namespace bench
