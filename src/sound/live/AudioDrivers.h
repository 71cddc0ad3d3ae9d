#pragma once

#include <string>
#include <vector>

namespace brevanta::sound {

// The audio buffering asked of a driver by default, in milliseconds: enough that a busy
// desktop's sound server does not find the stream empty.
inline constexpr int kDefaultBufferMs = 40;

// What the program knows of each of FluidSynth's audio drivers, in the order they are
// offered and tried.
struct AudioDriver {
    const char* name;     // FluidSynth's
    const char* shown;    // as the user knows it ("PulseAudio", "JACK", "SDL")
    const char* offered;  // in the Sound Output dialog; null: not offered
    // Its sound system converts any rate, so that the synth may run at the exact-block rate;
    // or we convert for it, at a fixed ratio, so that the synth runs at no other.
    enum class Resampling { No, Yes, DefaultDevices, OursFixed } resamples;
    // Tried when none is named: always, or only when its server runs.
    enum class Automatic { Never, Always, PulseRuns, JackRuns } automatic;
    // Plays a period of its server's at a time, whatever buffering the synth asks for.
    bool serverPeriod;
};

const std::vector<AudioDriver>& AudioDriverTable();
// The table's row, or null for a driver it does not know.
const AudioDriver* FindAudioDriver(const std::string& name);

// FluidSynth's audio drivers in this build, and the one it picks when none is named.
std::vector<std::string> AudioDriverNames();
std::string DefaultAudioDriver();

// The sound servers that run for this user.
struct RunningServers {
    bool pulse = false;  // PipeWire's or PulseAudio's socket is there
    bool jack = false;   // a JACK server answers
};
// PULSE_SERVER's socket (or a server on the network it names), else
// $XDG_RUNTIME_DIR/pulse/native; the default JACK server, never started for the asking.
RunningServers FindRunningServers();

// The drivers the synth tries when none is named ("Automatic"), of those this build has: the
// sound server that runs (PipeWire or PulseAudio before JACK), then ALSA, then SDL; the
// build's default when it has none of them.
std::vector<std::string> AudioDriverOrder(const RunningServers& running,
                                          const std::vector<std::string>& available,
                                          const std::string& defaultDriver);
// The same with the servers that run now and this build's drivers.
std::vector<std::string> AudioDriverOrder();

// An audio driver's name as the user knows it; the name itself for one it does not know.
std::string AudioDriverDisplayName(const std::string& driver);

// The rates the synth tries on the driver and device, best first: the exact-block rate alone
// where the rate is converted at a fixed ratio (fixedRatio: PulseAudio's server says it does;
// we do for JACK), so that its blocks stay whole milliseconds; the exact-block rate before the
// asked one where the sound system converts any rate (ALSA's default and plug devices, not a
// hardware device); else the asked rate.
std::vector<double> SynthRates(const std::string& driver, const std::string& device, double asked,
                               bool fixedRatio);

// The buffering a driver is asked for: whole periods of 64 frames at the synth's own rate,
// which every driver plays; or, for JACK, a period of the server's whatever is asked.
struct DriverLatency {
    bool serverPeriod = false;
    int periods = 0;
    double rate = 0.0;
    double ms = 0.0;
};
DriverLatency AudioDriverLatency(const std::string& driver, int bufferMs);

}  // namespace brevanta::sound
