#include "FluidSynthSink.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <thread>

#include "FileIo.h"
#include "JackWatch.h"
#ifdef BREVANTA_HAVE_JACK
#include "JackOutput.h"
#endif
#include "PulseOutput.h"
#include "SynthClock.h"

#ifdef BREVANTA_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif
#ifndef _WIN32
#include <unistd.h>
#endif
#ifdef BREVANTA_HAVE_SDL2
#include <SDL.h>
#endif

namespace brevanta::sound {

namespace {

// FluidSynth logs why a driver failed but returns no code; tell a busy device from a
// missing one where we can ask the device itself.
int DriverFailureCode(const std::string& driver, const std::string& device,
                      const std::string& fluidError) {
#ifdef BREVANTA_HAVE_ALSA
    if (driver == "alsa") {
        snd_pcm_t* pcm = nullptr;
        int err = snd_pcm_open(&pcm, device.empty() ? "default" : device.c_str(),
                               SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (err == 0) {
            snd_pcm_close(pcm);
            return kMidiOpenError;  // the device is there and free: something else failed
        }
        return err == -EBUSY ? kMidiOpenAllocated : kMidiOpenNoDevice;
    }
#else
    (void)driver;
    (void)device;
#endif
    std::string lower = fluidError;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("busy") != std::string::npos || lower.find("in use") != std::string::npos) {
        return kMidiOpenAllocated;
    }
    return kMidiOpenNoDevice;
}

constexpr int kFluidDefaultPeriods = 16;

// The buffering asked for, then more where a driver refuses it: twice as much, FluidSynth's
// default.
std::vector<int> BufferLadder(int bufferMs, double rate) {
    const int asked = bufferMs > 0 ? BufferPeriods(bufferMs, rate) : kFluidDefaultPeriods;
    std::vector<int> ladder = {asked};
    for (int more : {2 * asked, kFluidDefaultPeriods}) {
        if (more > asked && std::find(ladder.begin(), ladder.end(), more) == ladder.end()) {
            ladder.push_back(more);
        }
    }
    std::sort(ladder.begin(), ladder.end());
    return ladder;
}

std::string FormatMs(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", ms);
    return text;
}

}  // namespace

int BufferPeriods(int bufferMs, double sampleRate) {
    const double periods = bufferMs * sampleRate / 1000.0 / kSynthBlockFrames;
    return std::clamp(static_cast<int>(std::lround(periods)), 2, 64);
}

double BufferLatencyMs(int periods, double sampleRate) {
    return periods * kSynthBlockFrames * 1000.0 / sampleRate;
}

unsigned int NearestBlockTick(double dueMs, double sampleRate) {
    const double blockMs = kSynthBlockFrames * 1000.0 / sampleRate;
    const double frames = std::max(0.0, std::round(dueMs / blockMs)) * kSynthBlockFrames;
    // The block's start in whole milliseconds, reckoned as the synth's sample timer does.
    return static_cast<unsigned int>(std::floor(1000.0 * frames / sampleRate));
}

namespace {
// How far ahead of JACK's period the resampler may take the synth's sound, beyond a period.
constexpr double kResamplerAheadMs = 10.0;
}  // namespace

struct FluidSynthSink::Fluid {
    SynthCore core;
    fluid_audio_driver_t* driver = nullptr;
    // PulseAudio (and PipeWire's) and JACK: outputs of our own.
    std::unique_ptr<PulseOutput> pulse;
#ifdef BREVANTA_HAVE_JACK
    std::unique_ptr<JackOutput> jack;
#else
    std::unique_ptr<PulseOutput> jack;  // never made
#endif
    // Live: places each step's notes on their time, on the synth's own sample clock.
    fluid_sequencer_t* sequencer = nullptr;
    fluid_seq_id_t synthId = -1;
    fluid_event_t* event = nullptr;
    // Live: tells the sink's frame clock where the synth's stream stands.
    std::unique_ptr<SynthClock> clock;
    bool sdlAudio = false;  // we started SDL's audio for the driver

    bool Playing() const {
        return driver || pulse || jack;
    }

    void StopDriver() {
        // Its thread ends before the pointer that its renderer reads goes.
        if (pulse) {
            pulse->Stop();
            pulse.reset();
        }
        if (jack) {
            jack->Stop();
            jack.reset();
        }
        if (driver) {
            delete_fluid_audio_driver(driver);
            driver = nullptr;
        }
#ifdef BREVANTA_HAVE_SDL2
        if (sdlAudio) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            sdlAudio = false;
        }
#endif
    }

    ~Fluid() {
        // The driver's thread renders from the synth: stop it first.
        StopDriver();
        DeleteSynth();
    }

    void DeleteSynth() {
        clock.reset();
        if (event) {
            delete_fluid_event(event);
            event = nullptr;
        }
        if (sequencer) {
            delete_fluid_sequencer(sequencer);
            sequencer = nullptr;
        }
        core.Delete();
    }
};

FluidSynthSink::FluidSynthSink(SynthOptions options, Reporter report)
    : m_options(std::move(options)), m_report(std::move(report)), m_rate(m_options.sampleRate) {}

FluidSynthSink::~FluidSynthSink() {
    Close();
}

bool FluidSynthSink::IsOpen() const {
    return m_fluid != nullptr;
}

int FluidSynthSink::Fail(int code, const std::string& reason) {
    m_fluid.reset();
    if (m_madeAudioFile) {
        std::remove(m_audioFile.c_str());
        m_madeAudioFile = false;
    }
    m_audioFile.clear();
    m_lastError = reason;
    if (m_report) {
        m_report("built-in synth: " + reason);
    }
    return code;
}

int FluidSynthSink::StartDriver(Fluid& fluid, const std::string& driver, std::string& reason) {
    TakeFluidError();
    if (driver == "pulseaudio") {
        return StartPulse(fluid, reason);
    }
    if (driver == "jack") {
        return StartJack(fluid, reason);
    }
    fluid_settings_setstr(fluid.core.Settings(), "audio.driver", driver.c_str());
    fluid_settings_setint(fluid.core.Settings(), "audio.period-size", kSynthBlockFrames);
    fluid_settings_setint(fluid.core.Settings(), "audio.periods", m_periods);
    if (m_options.checkOnly && driver == "file") {
        // The file driver would write ./fluidsynth.wav; a check must leave no file.
#ifdef _WIN32
        fluid_settings_setstr(fluid.core.Settings(), "audio.file.name", "NUL");
#else
        fluid_settings_setstr(fluid.core.Settings(), "audio.file.name", "/dev/null");
#endif
    }
    if (driver == "file" && !m_options.checkOnly) {
        std::string file = m_options.audioFile;
        if (file.empty()) {
            file = SynthOptions::kDefaultAudioFile;
            std::error_code ec;
            if (std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
                reason = file +
                         " is already in the current folder and was not named to be "
                         "written over; name the file audio driver's output with "
                         "--audio-file";
                return kMidiOpenError;
            }
        }
#ifndef _WIN32
        // FluidSynth opens the file by its name, and waits for ever on a named pipe.
        if (m_audioFile != file) {
            std::string why;
            bool made = false;
            const int fd = OpenOutputFile(file, m_options.keep, why, &made);
            if (fd < 0) {
                reason = "cannot write the audio file \"" + file + "\": " + why;
                m_fileError = true;
                return kMidiOpenError;
            }
            close(fd);
            m_audioFile = file;
            m_madeAudioFile = made;
        }
#endif
        fluid_settings_setstr(fluid.core.Settings(), "audio.file.name", file.c_str());
    }
    if (!m_options.audioDevice.empty()) {
        std::string key = "audio." + driver + ".device";
        fluid_settings_setstr(fluid.core.Settings(), key.c_str(), m_options.audioDevice.c_str());
    }
#ifdef BREVANTA_HAVE_SDL2
    if (driver == "sdl2") {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            reason = std::string("no audio output (sdl2: ") + SDL_GetError() + ")";
            return kMidiOpenNoDevice;
        }
        fluid.sdlAudio = true;
    }
#endif
    fluid.driver = new_fluid_audio_driver(fluid.core.Settings(), fluid.core.Fluid());
    if (fluid.driver) {
        return kMidiOpenOk;
    }
    fluid.StopDriver();
    std::string why = TakeFluidError();
    std::string device = m_options.audioDevice;
    if (device.empty()) {
        device = SettingString(fluid.core.Settings(), ("audio." + driver + ".device").c_str());
    }
    int code = DriverFailureCode(driver, device, why);
    std::string what = code == kMidiOpenAllocated  ? "audio device busy"
                       : code == kMidiOpenNoDevice ? "no audio output"
                                                   : "audio output failed to start";
    reason = what + " (" + driver + (why.empty() ? "" : ": " + why) + ")";
    return code;
}

int FluidSynthSink::StartPulse(Fluid& fluid, std::string& reason) {
    PulseOutput::Options options;
    options.rate = m_rate;
    options.bufferFrames = m_periods * kSynthBlockFrames;
    options.device = m_options.audioDevice;
    PulseOutput::Hooks hooks;
    hooks.lost = [this](const std::string& why) { LoseServer("pulseaudio: " + why); };
    hooks.ranDry = [this] { m_ranDry.fetch_add(1, std::memory_order_relaxed); };
    fluid.pulse = std::make_unique<PulseOutput>(fluid.core.Fluid(), options, std::move(hooks));
    std::string why;
    if (fluid.pulse->Start(&why)) {
        return kMidiOpenOk;
    }
    fluid.pulse.reset();
    reason = "no audio output (pulseaudio: " + why + ")";
    return kMidiOpenNoDevice;
}

int FluidSynthSink::StartJack(Fluid& fluid, std::string& reason) {
#ifndef BREVANTA_HAVE_JACK
    (void)fluid;
    reason = "no audio output (jack: not in this build)";
    return kMidiOpenNoDevice;
#else
    JackOutput::Hooks hooks;
    hooks.lost = [this](const std::string& why) { LoseServer(why); };
    hooks.ranDry = [this] { m_ranDry.fetch_add(1, std::memory_order_relaxed); };
    hooks.restarted = [this] { m_frameClock.Restart(); };
    // The steps go by the server's frames, which run evenly, not by the synth's ticks.
    fluid.jack = std::make_unique<JackOutput>(fluid.core.Fluid(), m_rate, std::move(hooks),
                                              fluid.sequencer, &m_frameClock);
    if (fluid.clock) {
        fluid.clock->Feed(false);
    }
    std::string why;
    if (fluid.jack->Start(&why)) {
        return kMidiOpenOk;
    }
    fluid.jack.reset();
    if (fluid.clock) {
        fluid.clock->Feed(true);
    }
    reason = "no audio output (jack: " + why + ")";
    return kMidiOpenNoDevice;
#endif
}

int FluidSynthSink::Open() {
    Close();
    m_lastError.clear();
    m_fileError = false;
    m_audioFile.clear();
    m_madeAudioFile = false;
    QuietSoundLibraries();
    FluidCall call;
    TakeFluidError();
    // A new synth's stream: the steps go by a new frame line from its first sound.
    m_frameClock.Restart();

    m_soundfont = FindSoundfont(m_options);
    std::vector<std::string> drivers;
    m_automatic =
        !m_options.offline && m_options.audioDriver.empty() && m_options.audioDrivers.empty();
    if (!m_options.offline) {
        drivers = !m_options.audioDriver.empty()    ? std::vector{m_options.audioDriver}
                  : !m_options.audioDrivers.empty() ? m_options.audioDrivers
                                                    : AudioDriverOrder();
    }
    m_driverName = drivers.empty() ? std::string() : drivers.front();
    if (m_soundfont.path.empty()) {
        return Fail(kMidiOpenNoDevice, "no General MIDI soundfont found");
    }
    if (std::string problem = SoundfontFileProblem(m_soundfont); !problem.empty()) {
        return Fail(kMidiOpenNoDevice, problem);
    }
    if (!m_options.offline) {
        if (drivers.empty()) {
            return Fail(kMidiOpenNoDevice, "no audio driver in this build");
        }
        std::vector<std::string> known = AudioDriverNames();
        for (const std::string& driver : drivers) {
            if (std::find(known.begin(), known.end(), driver) == known.end()) {
                return Fail(kMidiOpenError, "no audio driver named '" + driver + "'");
            }
        }
    }

    auto fluid = std::make_unique<Fluid>();
    if (m_options.offline) {
        if (int code = MakeSynth(*fluid, m_options.sampleRate); code != kMidiOpenOk) {
            return code;
        }
    }
    // Each driver in turn: at the exact-block rate where its sound system resamples, else at
    // the asked rate; with the buffering asked for, then more where the driver refuses it.
    // The soundfont is loaded again only when the rate changes.
    int firstCode = kMidiOpenOk;
    std::string reasons;
    int refusedPeriods = 0;
    for (std::size_t index = 0; index < drivers.size(); ++index) {
        const std::string driver = drivers[index];
        std::vector<double> rates;
        const double sinkRate =
            driver == "pulseaudio" ? PulseOutput::SinkRate(m_options.audioDevice) : 0.0;
        if (sinkRate < 0) {
            // There but not answering: a stream would wait as long again for nothing. Where the
            // driver was not named, ALSA's default device and SDL, which go through the same
            // server on a desktop that runs one, would wait on it without end: not tried.
            if (m_automatic) {
                drivers.erase(
                    std::remove_if(drivers.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                                   drivers.end(),
                                   [](const std::string& later) {
                                       return later == "alsa" || later == "sdl2";
                                   }),
                    drivers.end());
            }
            if (firstCode == kMidiOpenOk) {
                firstCode = kMidiOpenNoDevice;
            }
            reasons += (reasons.empty() ? "" : "; ") +
                       std::string("no audio output (pulseaudio: ") + PulseOutput::NoAnswer() + ")";
            continue;
        }
        rates = SynthRates(driver, m_options.audioDevice, m_options.sampleRate, sinkRate > 0);
        if (driver == "jack") {
            // JACK plays at its server's rate, whatever the synth asks: the synth is made at
            // it, so that its rate (and what the status says) is the one that plays.
            if (JackWatch::ServerRate() < 0) {
                // There but not answering: FluidSynth's own client would wait on it for ever.
                if (firstCode == kMidiOpenOk) {
                    firstCode = kMidiOpenNoDevice;
                }
                reasons += (reasons.empty() ? "" : "; ") + std::string("no audio output (jack: ") +
                           JackWatch::NoAnswer() + ")";
                continue;
            }
        }
        std::string reason;
        int code = kMidiOpenOk;
        for (double rate : rates) {
            if (!fluid->core.Made() || m_rate != rate) {
                fluid->DeleteSynth();
                if (int made = MakeSynth(*fluid, rate); made != kMidiOpenOk) {
                    return made;
                }
            }
            refusedPeriods = 0;
            for (int periods : BufferLadder(m_options.bufferMs, rate)) {
                m_periods = periods;
                code = StartDriver(*fluid, driver, reason);
                if (code == kMidiOpenOk) {
                    break;
                }
                refusedPeriods = refusedPeriods ? refusedPeriods : periods;
            }
            if (code == kMidiOpenOk) {
                break;
            }
        }
        if (code == kMidiOpenOk) {
            m_driverName = driver;
            break;
        }
        refusedPeriods = 0;
        if (firstCode == kMidiOpenOk) {
            firstCode = code;
        }
        reasons += (reasons.empty() ? "" : "; ") + reason;
    }
    if (!m_options.offline && !fluid->Playing()) {
        if (drivers.size() == 1) {
            return Fail(firstCode, reasons);
        }
        std::string tried;
        for (const std::string& driver : drivers) {
            tried += (tried.empty() ? "" : ", ") + driver;
        }
        return Fail(firstCode, "no audio driver could play (tried " + tried + "): " + reasons);
    }
    if (refusedPeriods && m_report) {
        m_report("audio driver " + m_driverName + " refused " +
                 FormatMs(BufferLatencyMs(refusedPeriods, m_rate)) + " of buffering; using " +
                 FormatMs(BufferLatencyMs(m_periods, m_rate)));
    }
    m_stepTime = {};
    m_lastStep = {};
    m_lastDue = 0;
    m_fluid = std::move(fluid);
    if (m_fluid->Playing()) {
        WatchServer();
        if (!m_options.checkOnly) {
            WaitForClock();
        }
    }
    return kMidiOpenOk;
}

void FluidSynthSink::WatchServer() {
    // The synth's clock runs only while the driver takes its sound: one that stands still
    // for two polls means a server that stopped without a word (PipeWire's own driver).
    ServerWatch::Hooks hooks;
    hooks.flowing = [this, last = 0u, still = 0]() mutable {
        const unsigned int tick = fluid_sequencer_get_tick(m_fluid->sequencer);
        still = tick == last ? still + 1 : 0;
        last = tick;
        return still < 2;
    };
    hooks.stopped = [this] { LoseServer("it stopped taking sound"); };
    hooks.reconnect = [this] { return Reconnect(); };
    m_serverWatch.Start(std::move(hooks));
    m_watching = true;
    // An error logged by the running driver's thread: it has stopped playing.
    m_driverWatch = WatchDriverErrors(
        [this](const std::string& error) { LoseServer(m_driverName + ": " + error); });
    NotePlaying();
}

void FluidSynthSink::LoseServer(const std::string& why) {
    // Lost before the watch began: the watch finds the sound still, and says so then.
    if (!m_watching.load()) {
        return;
    }
    if (m_driverName == "file") {
        FailAudioFile(why);
        return;
    }
    m_serverWatch.Lost(m_report, "built-in synth: the sound server went away (" + why +
                                     "); playback goes on without sound until it is back");
}

void FluidSynthSink::FailAudioFile(const std::string& why) {
    // libsndfile's "System error : <the system's reason>." gives the reason alone.
    std::string reason = why;
    constexpr std::string_view kSystem = "System error : ";
    if (const std::size_t at = reason.find(kSystem); at != std::string::npos) {
        reason = reason.substr(at + kSystem.size());
        while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) {
            reason.pop_back();
        }
    }
    std::lock_guard lock(m_statusMutex);
    if (m_failure.empty()) {
        m_failure =
            "built-in synth: cannot write the audio file \"" + m_audioFile + "\": " + reason;
    }
}

std::string FluidSynthSink::Failure() const {
    std::lock_guard lock(m_statusMutex);
    return m_failure;
}

bool FluidSynthSink::Reconnect() {
    FluidCall call;
    // The old driver first: its thread has ended or only fails now.
    m_fluid->StopDriver();
    m_frameClock.Restart();
    std::string reason;
    if (StartDriver(*m_fluid, m_driverName, reason) != kMidiOpenOk) {
        return false;
    }
    // A server that is still starting may take the stream before it plays it: back only once
    // the synth's clock moves again, else the same loss goes on and the next attempt follows.
    const unsigned int tick = fluid_sequencer_get_tick(m_fluid->sequencer);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (fluid_sequencer_get_tick(m_fluid->sequencer) == tick) {
        if (std::chrono::steady_clock::now() > giveUp) {
            m_fluid->StopDriver();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The notes of the steps before the loss would all sound at once.
    fluid_sequencer_remove_events(m_fluid->sequencer, -1, m_fluid->synthId, -1);
    m_resync = true;
    NotePlaying();
    m_serverWatch.Back();
    if (m_report) {
        m_report("built-in synth: the sound server is back; playing again");
    }
    return true;
}

void FluidSynthSink::NotePlaying() {
    SinkStatus playing;
    playing.output = AudioDriverDisplayName(m_driverName) + (m_automatic ? " (automatic)" : "");
    playing.driver = m_driverName;
    playing.rate = m_rate;
    playing.bufferMs = BufferLatencyMs(m_periods, m_rate);
    if (m_fluid && m_fluid->pulse) {  // what the server granted
        playing.bufferMs = m_fluid->pulse->BufferFrames() * 1000.0 / m_rate;
    }
    // The steps run far enough ahead that a piece of sound the driver takes at once holds no
    // note still to come.
    double pieceMs = kSynthBlockFrames * 1000.0 / m_rate;
    if (m_fluid && m_fluid->pulse) {
        pieceMs = m_fluid->pulse->RequestFrames() * 1000.0 / m_rate;
    }
    // JACK plays at its own rate, a period at a time, whatever the synth asked for.
#ifdef BREVANTA_HAVE_JACK
    if (m_fluid && m_fluid->jack) {
        playing.rate = m_fluid->jack->Rate();
        playing.bufferMs = m_fluid->jack->PeriodFrames() * 1000.0 / playing.rate;
        // The resampler takes the synth's blocks ahead of the period in pieces of its own, up
        // to a period more.
        pieceMs = 2 * playing.bufferMs + kResamplerAheadMs;
    }
#endif
    m_leadMs = std::max(m_options.scheduleLatencyMs, static_cast<int>(std::ceil(pieceMs)) + 5);
    m_latencyUs.store(static_cast<long long>((m_leadMs + playing.bufferMs) * 1000.0));
    std::lock_guard lock(m_statusMutex);
    m_playing = playing;
}

SinkStatus FluidSynthSink::Status() const {
    SinkStatus status;
    {
        std::lock_guard lock(m_statusMutex);
        status = m_playing;
    }
    if (!m_lastError.empty()) {
        SinkStatus silent = SinkStatus::Silent(m_lastError);
        silent.fileOutput = m_fileError;
        return silent;
    }
    if (const std::string failure = Failure(); !failure.empty()) {
        SinkStatus silent = SinkStatus::Silent(failure);
        silent.fileOutput = true;
        return silent;
    }
    if (m_serverWatch.IsLost()) {
        status.problem = "the sound server went away; trying again every second";
    }
    if (status.driver == "pulseaudio" || status.driver == "jack") {
        status.underruns = TimesRanDry();
    }
    return status;
}

void FluidSynthSink::StopWatchingServer() {
    m_serverWatch.Stop();
    if (m_driverWatch) {
        StopWatchingDriverErrors(m_driverWatch);
        m_driverWatch = 0;
    }
}

int FluidSynthSink::MakeSynth(Fluid& fluid, double rate) {
    m_rate = rate;
    std::string reason;
    if (int code = fluid.core.Make(m_soundfont, rate,
                                   !m_options.offline || m_options.dynamicSampleLoading, reason);
        code != kMidiOpenOk) {
        return Fail(code, reason);
    }
    if (m_options.offline) {
        return kMidiOpenOk;
    }
    fluid.core.PinDrums();
    // Sample timer (not the system clock): the sequencer's time is the synth's own, counted in
    // the samples it renders, one tick per millisecond.
    fluid.sequencer = new_fluid_sequencer2(0);
    if (fluid.sequencer) {
        fluid.synthId = fluid_sequencer_register_fluidsynth(fluid.sequencer, fluid.core.Fluid());
        fluid.event = new_fluid_event();
    }
    if (!fluid.sequencer || fluid.synthId == FLUID_FAILED || !fluid.event) {
        return Fail(kMidiOpenError, "cannot make the synth's sequencer: " + TakeFluidError());
    }
    fluid_event_set_source(fluid.event, -1);
    fluid_event_set_dest(fluid.event, fluid.synthId);
    fluid.clock = std::make_unique<SynthClock>(fluid.sequencer, fluid.synthId, m_frameClock);
    if (!fluid.clock->Watching()) {
        return Fail(kMidiOpenError, "cannot watch the synth's clock: " + TakeFluidError());
    }
    return kMidiOpenOk;
}

void FluidSynthSink::StepTime(std::chrono::steady_clock::time_point ideal) {
    using namespace std::chrono;
    m_stepTime = ideal;
    if (!m_fluid || !m_fluid->sequencer || ideal == steady_clock::time_point{}) {
        return;
    }
    if (m_resync.exchange(false)) {
        m_lastStep = {};
    }
    if (m_serverWatch.IsLost()) {
        // A new play tries the lost server at once.
        if (ideal <= m_lastStep || ideal - m_lastStep > seconds(1)) {
            m_serverWatch.TryNow();
        }
    }
    m_lastStep = ideal;
}

void FluidSynthSink::WaitForClock() {
    // The first steps go by the stream's frames once the server has taken its first sound.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!m_frameClock.Reported() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

StepClock* FluidSynthSink::Clock() {
    return m_fluid && m_fluid->sequencer && m_fluid->Playing() ? &m_frameClock : nullptr;
}

std::chrono::microseconds FluidSynthSink::Latency() const {
    return std::chrono::microseconds(m_latencyUs.load());
}

void FluidSynthSink::Drain() {
    if (!m_fluid || !m_fluid->Playing() || !m_fluid->sequencer || m_serverWatch.IsLost() ||
        !Failure().empty()) {
        return;
    }
    using namespace std::chrono;
    const auto giveUp = steady_clock::now() + seconds(3);
    const auto waitFor = [&](auto done) {
        while (!done() && steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(milliseconds(5));
        }
    };
    // The notes still on their way start, and the sound they make ends...
    waitFor([this] { return fluid_sequencer_get_tick(m_fluid->sequencer) > m_lastDue; });
    waitFor([this] { return m_fluid->core.ActiveVoiceCount() == 0; });
    // ... and what the synth rendered has left the server's buffer.
    std::this_thread::sleep_for(milliseconds(100) +
                                duration<double, std::milli>(BufferLatencyMs(m_periods, m_rate)));
}

void FluidSynthSink::Send(std::uint32_t message) {
    // While the server is away the synth's clock stands still: nothing is kept for later.
    if (!m_fluid || m_serverWatch.IsLost()) {
        return;
    }
    FluidCall call;
    const int status = static_cast<int>(message & 0xFF);
    if (m_fluid->sequencer && m_stepTime != std::chrono::steady_clock::time_point{}) {
        if ((status & 0xF0) != 0x90 && (status & 0xF0) != 0x80) {
            return;
        }
        const unsigned int now = fluid_sequencer_get_tick(m_fluid->sequencer);
        // The step's frame on the stream, the lead later: exact in whole ticks where a tick is
        // a block; elsewhere the block nearest it.
        const long long tick =
            m_rate == kExactBlockRate
                ? m_frameClock.FrameOf(m_stepTime) + m_leadMs
                : NearestBlockTick(m_frameClock.PositionOf(m_stepTime) + m_leadMs, m_rate);
        // A step later than the lead still sounds, as soon as the synth can play it; so does
        // every note while the stream has not begun.
        const unsigned int at = !m_frameClock.Started() || tick <= static_cast<long long>(now)
                                    ? now
                                    : static_cast<unsigned int>(tick);
        m_lastDue = std::max(m_lastDue, at);
        // To the audio thread without a lock; through the sequencer's own queue, which it
        // shares with that thread, only when ours is full.
        if (m_fluid->clock && m_fluid->clock->Post(at, message)) {
            return;
        }
        SynthClock::SetNote(m_fluid->event, message);
        fluid_sequencer_send_at(m_fluid->sequencer, m_fluid->event, at, 1);
        return;
    }
    m_fluid->core.Play(message);
}

void FluidSynthSink::Close() {
    StopWatchingServer();
    FluidCall call;
    m_fluid.reset();
    m_watching = false;
    std::lock_guard lock(m_statusMutex);
    m_playing = {};
    // A sound file cut short by a failed write is no recording of the play: not left behind.
    if (!m_failure.empty() && !m_audioFile.empty()) {
        std::remove(m_audioFile.c_str());
        m_audioFile.clear();
    }
    m_failure.clear();
}

int FluidSynthSink::ActiveVoiceCount() const {
    return m_fluid ? m_fluid->core.ActiveVoiceCount() : 0;
}

void FluidSynthSink::Render(float* left, float* right, int frames) {
    if (!m_fluid || m_fluid->Playing()) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }
    m_fluid->core.Render(left, right, frames);
}

void FluidSynthSink::RenderInterleaved(float* frames, int count) {
    if (!m_fluid || m_fluid->Playing()) {
        std::fill(frames, frames + 2 * static_cast<std::ptrdiff_t>(count), 0.0f);
        return;
    }
    m_fluid->core.RenderInterleaved(frames, count);
}

}  // namespace brevanta::sound
