// Plays steps in real time into the built-in synth with FluidSynth's file audio driver, some
// of them late on purpose, then finds every note's onset in the audio that the synth wrote and
// prints how far it lies from the step's ideal time (one synth block is the goal).
//
// usage: synth_bench [SECONDS [MAX_LATE_MS [WAV [direct]]]]
// "direct" sends each note at once instead of on its step's time, for comparison.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FluidSynthSink.h"
#include "MidiOutput.h"
#include "StepSchedule.h"
#include "TimingStats.h"

namespace {

using namespace brevanta;
using Clock = std::chrono::steady_clock;

constexpr int kPeriodMs = 24;  // tempo 100
constexpr int kNote = 37;      // side stick: a sharp attack
constexpr int kVelocity = 110;

// The left channel of a 16-bit or float WAV file, or empty.
std::vector<float> ReadWavLeft(const std::string& path, double& rate) {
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
long BestMatch(const std::vector<float>& signal, const std::vector<float>& shape, long from,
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

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const int maxLateMs = argc > 2 ? std::atoi(argv[2]) : 18;
    const std::string wav = argc > 3 ? argv[3] : "/tmp/brevanta-synth-bench.wav";
    const bool direct = argc > 4 && std::string(argv[4]) == "direct";

    sound::SynthOptions options;
    options.audioDriver = "file";
    options.audioDevice = wav;
    sound::FluidSynthSink synth(
        options, [](const std::string& line) { std::cerr << "synth_bench: " << line << '\n'; });
    if (synth.Open() != kMidiOpenOk) {
        std::cerr << "synth_bench: " << synth.LastError() << '\n';
        return 1;
    }
    const double rate = synth.SampleRate();
    const std::uint32_t noteOn = CMidiOutput::PackNoteOn(kNote, kVelocity);

    // Real-time playback; one step in four comes late by up to maxLateMs.
    std::mt19937 random(12);
    std::uniform_int_distribution<int> late(0, maxLateMs * 1000);
    StepSchedule schedule;
    std::vector<Clock::time_point> ideals;
    const long steps = static_cast<long>(seconds * 1000 / kPeriodMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the driver settles
    schedule.Start(Clock::now(), std::chrono::milliseconds(kPeriodMs));
    long lateSteps = 0;
    for (long k = 0; k < steps; ++k) {
        auto wake = schedule.Next();
        if (k % 4 == 3) {
            wake += std::chrono::microseconds(late(random));
            ++lateSteps;
        }
        std::this_thread::sleep_until(wake);
        const auto ideal = schedule.Take(Clock::now());
        synth.StepTime(direct ? Clock::time_point{} : ideal);
        synth.Send(noteOn);
        synth.StepTime({});
        ideals.push_back(ideal);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int periods = synth.BufferPeriods();
    synth.Close();

    // The note alone, rendered offline at the same rate from frame 0.
    sound::SynthOptions offline;
    offline.offline = true;
    offline.sampleRate = rate;
    sound::FluidSynthSink alone(offline);
    if (alone.Open() != kMidiOpenOk) {
        std::cerr << "synth_bench: " << alone.LastError() << '\n';
        return 1;
    }
    alone.Send(noteOn);
    std::vector<float> left(4096), right(4096);
    alone.Render(left.data(), right.data(), static_cast<int>(left.size()));
    const std::vector<float> shape(left.begin(), left.begin() + static_cast<long>(rate / 200));

    double wavRate = 0;
    std::vector<float> signal = ReadWavLeft(wav, wavRate);
    if (signal.empty() || wavRate != rate) {
        std::cerr << "synth_bench: cannot read " << wav << '\n';
        return 1;
    }
    long first = 0;
    while (first < static_cast<long>(signal.size()) && std::fabs(signal[first]) < 1e-3f) {
        ++first;
    }
    const long window = static_cast<long>(rate * 0.004);
    first = BestMatch(signal, shape, first - window, first + window);
    const double framesPerMs = rate / 1000.0;
    std::vector<double> onsetMs;  // each onset minus its step's ideal time, relative
    const long search = static_cast<long>(framesPerMs * (maxLateMs + 3));
    for (size_t k = 0; k < ideals.size(); ++k) {
        const double since =
            std::chrono::duration<double, std::milli>(ideals[k] - ideals[0]).count();
        const long expected = first + std::lround(since * framesPerMs);
        const long found = BestMatch(signal, shape, expected - search / 4, expected + search);
        onsetMs.push_back(static_cast<double>(found) / framesPerMs - since);
    }
    std::vector<double> sorted = onsetMs;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    double worst = 0, lastError = 0;
    for (double value : onsetMs) {
        worst = std::max(worst, std::fabs(value - median));
        lastError = value - median;
    }
    const double blockMs = sound::kSynthBlockFrames / framesPerMs;
    std::printf(
        "Built-in synth onsets%s: %zu steps of %d ms, %ld of them late by 0-%d ms; synth at %.0f "
        "Hz, %d periods of 64 frames (%.1f ms)\n",
        direct ? " (notes sent at once, no scheduling)" : "", onsetMs.size(), kPeriodMs, lateSteps,
        maxLateMs, rate, periods, sound::BufferLatencyMs(periods, rate));
    bench::PrintFigure("onset error max (vs ideal + fixed latency)", worst, "ms", "<= 1 block",
                       worst <= blockMs);
    bench::PrintFigure("onset error max, in frames", worst * framesPerMs, "fr", "<= 64",
                       worst * framesPerMs <= sound::kSynthBlockFrames);
    bench::PrintFigure("last onset error (drift)", lastError, "ms", "<= 1 block",
                       std::fabs(lastError) <= blockMs);
    bench::PrintFigure("exact-block rate (64000 Hz) taken", rate == sound::kExactBlockRate, "", "1",
                       rate == sound::kExactBlockRate);
    return 0;
}
