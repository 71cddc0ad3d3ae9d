/*
 * Chooses which audio drivers the synth tries, in what order, at which rates and with what
 * buffering. One constant table drives it: the lookups, the automatic order, the rates and the
 * buffering are all read from its rows, and the order of the rows is the order of trying. The
 * automatic order joins three things: the servers found running, the drivers of this build and its
 * default driver.
 */
#include "AudioDrivers.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "FluidSynthSink.h"
#include "JackWatch.h"
#include "Synth.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace brevanta::sound {

namespace {

using Resampling = AudioDriver::Resampling;
using Automatic = AudioDriver::Automatic;

// PipeWire takes PulseAudio's clients, hence the dialog's name for it. FluidSynth's SDL2
// driver needs the program to start SDL's audio first (we do).
const std::vector<AudioDriver> kAudioDrivers = {
    {"pulseaudio", "PulseAudio", "PulseAudio or PipeWire", Resampling::Yes, Automatic::PulseRuns,
     false},
    {"jack", "JACK", "JACK", Resampling::OursFixed, Automatic::JackRuns, true},
    {"alsa", "ALSA", "ALSA", Resampling::DefaultDevices, Automatic::Always, false},
#ifdef BREVANTA_HAVE_SDL2
    {"sdl2", "SDL", "SDL", Resampling::Yes, Automatic::Always, false},
#else
    {"sdl2", "SDL", "SDL", Resampling::Yes, Automatic::Never, false},
#endif
    {"pipewire", "PipeWire", nullptr, Resampling::Yes, Automatic::Never, false},
    {"oss", "OSS", nullptr, Resampling::No, Automatic::Never, false},
    {"file", "a sound file", nullptr, Resampling::Yes, Automatic::Never, false},
};

// Takes addresses separated by white space and stops at the first that counts as running:
// "{abc}unix:/run/p" is cut to "/run/p" and needs that path to exist, while "tcp:host" counts
// without a check.
bool PulseSocketThere(const std::string& servers) {
    std::istringstream list(servers);
    for (std::string server; list >> server;) {
        if (server.front() == '{') {  // {machine id}: the rest is the address
            const std::size_t end = server.find('}');
            // A brace that is never closed drops the entry: npos + 1 would wrap to 0 and keep the
            // whole text.
            server = end == std::string::npos ? std::string() : server.substr(end + 1);
        }
        if (server.rfind("unix:", 0) == 0) {
            server = server.substr(5);
        }
        // Must come before front() below, which is undefined on an empty string.
        if (server.empty()) {
            continue;
        }
        // A socket that is there, or a server on the network: taken as running.
        std::error_code ec;
        // With the error code, exists does not throw: a path that cannot be examined counts as not
        // there.
        if (server.front() != '/' || std::filesystem::exists(server, ec)) {
            return true;
        }
    }
    return false;
}

}  // namespace

const std::vector<AudioDriver>& AudioDriverTable() {
    return kAudioDrivers;
}

// The pointer leads into the constant table, so the caller neither frees it nor sees it change.
const AudioDriver* FindAudioDriver(const std::string& name) {
    for (const AudioDriver& driver : kAudioDrivers) {
        if (name == driver.name) {
            return &driver;
        }
    }
    return nullptr;
}

std::vector<std::string> AudioDriverNames() {
    return SynthBuildFacts().drivers;
}

std::string DefaultAudioDriver() {
    return SynthBuildFacts().defaultDriver;
}

RunningServers FindRunningServers() {
    RunningServers running;
    const char* pulseServer = std::getenv("PULSE_SERVER");
    if (pulseServer && *pulseServer) {
        // A non-empty PULSE_SERVER settles the matter: when none of its entries is there, the
        // default socket is not looked for.
        running.pulse = PulseSocketThere(pulseServer);
    } else {
#ifdef __linux__
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // Without XDG_RUNTIME_DIR, user id 1000 gives /run/user/1000/pulse/native.
        const std::string folder =
            runtime && *runtime ? std::string(runtime) : "/run/user/" + std::to_string(getuid());
        running.pulse = PulseSocketThere(folder + "/pulse/native");
#endif
    }
    // The rate is negative for a server that is there but does not answer, so such a server is
    // left out of the automatic order.
    running.jack = JackWatch::ServerRate() > 0;
    return running;
}

std::vector<std::string> AudioDriverOrder(const RunningServers& running,
                                          const std::vector<std::string>& available,
                                          const std::string& defaultDriver) {
    std::vector<std::string> order;
    for (const AudioDriver& driver : kAudioDrivers) {
        const bool wanted = driver.automatic == Automatic::Always ||
                            (driver.automatic == Automatic::PulseRuns && running.pulse) ||
                            (driver.automatic == Automatic::JackRuns && running.jack);
        if (wanted &&
            std::find(available.begin(), available.end(), driver.name) != available.end()) {
            order.push_back(driver.name);
        }
    }
    // The default is not checked against the available drivers, and when it is empty too the order
    // stays empty, which the caller must handle.
    if (order.empty() && !defaultDriver.empty()) {
        order.push_back(defaultDriver);
    }
    return order;
}

std::vector<std::string> AudioDriverOrder() {
    return AudioDriverOrder(FindRunningServers(), AudioDriverNames(), DefaultAudioDriver());
}

std::string AudioDriverDisplayName(const std::string& driver) {
    const AudioDriver* known = FindAudioDriver(driver);
    return known ? known->shown : driver;
}

std::vector<double> SynthRates(const std::string& driver, const std::string& device, double asked,
                               bool fixedRatio) {
    const AudioDriver* known = FindAudioDriver(driver);
    // A driver outside the table is taken not to resample, so it gets the asked rate alone unless
    // fixedRatio is set.
    const Resampling resamples = known ? known->resamples : Resampling::No;
    if (fixedRatio || resamples == Resampling::OursFixed) {
        return {kExactBlockRate};
    }
    // An empty device means the default one. The prefix test takes in "plughw:0" as well as
    // "plug:dmix", but not "hw:0".
    const bool anyRate = resamples == Resampling::Yes ||
                         (resamples == Resampling::DefaultDevices &&
                          (device.empty() || device == "default" || device.rfind("plug", 0) == 0 ||
                           device == "pulse" || device == "pipewire"));
    // When the asked rate is the exact-block rate itself, the list holds it once, so that no rate
    // is tried twice.
    if (anyRate && asked != kExactBlockRate) {
        return {kExactBlockRate, asked};
    }
    return {asked};
}

DriverLatency AudioDriverLatency(const std::string& driver, int bufferMs) {
    DriverLatency latency;
    const AudioDriver* known = FindAudioDriver(driver);
    // The periods, rate and ms stay 0 here, so callers must look at serverPeriod before they use
    // them.
    if (known && known->serverPeriod) {
        latency.serverPeriod = true;
        return latency;
    }
    latency.rate = kExactBlockRate;
    latency.periods = BufferPeriods(bufferMs, latency.rate);
    // Worked back from the periods, which are rounded and held between 2 and 64, so it may differ
    // from bufferMs.
    latency.ms = BufferLatencyMs(latency.periods, latency.rate);
    return latency;
}

}  // namespace brevanta::sound
