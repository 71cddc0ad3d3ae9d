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
#include "Onsets.h"
#include "StepSchedule.h"
#include "TimingStats.h"

namespace {

using namespace brevanta;
using Clock = std::chrono::steady_clock;

constexpr int kPeriodMs = 24;  // tempo 100
constexpr int kNote = 37;      // side stick: a sharp attack
constexpr int kVelocity = 110;

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const int maxLateMs = argc > 2 ? std::atoi(argv[2]) : 18;
    const std::string wav = argc > 3 ? argv[3] : "/tmp/brevanta-synth-bench.wav";
    const bool direct = argc > 4 && std::string(argv[4]) == "direct";

    sound::SynthOptions options;
    options.audioDriver = "file";
    options.audioFile = wav;
    sound::FluidSynthSink synth(
        options, [](const std::string& line) { std::cerr << "synth_bench: " << line << '\n'; });
    const auto openStart = Clock::now();
    if (synth.Open() != kMidiOpenOk) {
        std::cerr << "synth_bench: " << synth.LastError() << '\n';
        return 1;
    }
    const double openMs =
        std::chrono::duration<double, std::milli>(Clock::now() - openStart).count();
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

    const std::vector<float> shape = bench::NoteShape(rate, noteOn);
    double wavRate = 0;
    const std::vector<float> signal = bench::ReadWavLeft(wav, wavRate);
    if (shape.empty() || signal.empty() || wavRate != rate) {
        std::cerr << "synth_bench: cannot read " << wav << '\n';
        return 1;
    }
    std::vector<double> idealMs;
    for (const auto& ideal : ideals) {
        idealMs.push_back(std::chrono::duration<double, std::milli>(ideal - ideals[0]).count());
    }
    const std::vector<double> errors = bench::OnsetErrors(signal, shape, rate, idealMs, maxLateMs);
    double worst = 0;
    for (double value : errors) {
        worst = std::max(worst, std::fabs(value));
    }
    const double lastError = errors.back();
    const double framesPerMs = rate / 1000.0;
    const double blockMs = sound::kSynthBlockFrames / framesPerMs;
    std::printf(
        "Built-in synth onsets%s: %zu steps of %d ms, %ld of them late by 0-%d ms; synth at %.0f "
        "Hz, %d periods of 64 frames (%.1f ms)\n",
        direct ? " (notes sent at once, no scheduling)" : "", errors.size(), kPeriodMs, lateSteps,
        maxLateMs, rate, periods, sound::BufferLatencyMs(periods, rate));
    bench::PrintFigure("onset error max (vs ideal + fixed latency)", worst, "ms", "<= 1 block",
                       worst <= blockMs);
    bench::PrintFigure("onset error max, in frames", worst * framesPerMs, "fr", "<= 64",
                       worst * framesPerMs <= sound::kSynthBlockFrames);
    bench::PrintFigure("last onset error (drift)", lastError, "ms", "<= 1 block",
                       std::fabs(lastError) <= blockMs);
    bench::PrintFigure("synth open (soundfont, drum kit, driver)", openMs, "ms",
                       "(part of start-up)", true);
    bench::PrintFigure("exact-block rate (64000 Hz) taken", rate == sound::kExactBlockRate, "", "1",
                       rate == sound::kExactBlockRate);
    return 0;
}
