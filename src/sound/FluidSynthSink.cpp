/*
 * Turns packed MIDI note messages into sound with FluidSynth, either on an audio driver or,
 * offline, into buffers that the caller has filled. Open chooses a soundfont and a list of
 * drivers, checks both, builds the synth, loads the soundfont once and then tries the drivers in
 * turn until one starts. The finished Fluid object moves into m_fluid as the last step, so a set
 * m_fluid means the sink is open; Send and Render test it, and Close drops it. A failed Open
 * leaves the sink closed, with the reason in m_lastError. The free functions answer questions
 * about soundfonts and drivers from short-lived settings objects of their own.
 */
#include "FluidSynthSink.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifdef BREVANTA_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif
#ifdef BREVANTA_HAVE_SDL2
#include <SDL.h>
#endif

#ifdef BREVANTA_HAVE_GLIB
#include <glib.h>
#endif

namespace brevanta::sound {

namespace {

// Follows symbolic links, so a link to a soundfont counts as a file. The error code overload keeps
// an unreadable path from throwing; it just gives false.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Why a soundfont path names no file to load: not there at all, or something else.
std::string NotASoundfontFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A link that points nowhere also ends up as not_found. That case sets ec too, so it has its
    // own words; the default case uses ec's message for failures such as a folder that may not be
    // searched.
    switch (fs::status(path, ec).type()) {
        case fs::file_type::directory:
            return "is a folder";
        case fs::file_type::block:
        case fs::file_type::character:
            return "is a device, not a file";
        case fs::file_type::fifo:
            return "is a named pipe (FIFO), not a file";
        case fs::file_type::socket:
            return "is a socket, not a file";
        case fs::file_type::not_found:
            return "not found";
        default:
            return ec ? ec.message() : "is not a file";
    }
}

#ifdef BREVANTA_HAVE_GLIB
// While a soundfont loads: libinstpatch, FluidSynth's loader for other formats, reports a
// damaged file on GLib's log, which prints on stderr; the load's failure says enough.
class QuietGLibLog {
  public:
    // GLib's default handler belongs to the whole process: while this object lives, messages that
    // reach it from other threads are dropped as well.
    QuietGLibLog() : m_previous(g_log_set_default_handler(Drop, nullptr)) {}
    ~QuietGLibLog() { g_log_set_default_handler(m_previous, nullptr); }
    // A copy would put the previous handler back a second time, at the wrong moment.
    QuietGLibLog(const QuietGLibLog&) = delete;
    QuietGLibLog& operator=(const QuietGLibLog&) = delete;

  private:
    static void Drop(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
    GLogFunc m_previous;
};
#else
struct QuietGLibLog {};
#endif

struct SettingsDeleter {
    void operator()(fluid_settings_t* settings) const { delete_fluid_settings(settings); }
};
using SettingsPtr = std::unique_ptr<fluid_settings_t, SettingsDeleter>;

// May hold null when FluidSynth cannot make the settings, so callers test it before use. The
// libraries are quieted first because making settings can already make them probe the sound
// system.
SettingsPtr NewSettings() {
    QuietSoundLibraries();
    return SettingsPtr(new_fluid_settings());
}

// Gives an empty string when the setting does not exist or is not text, so callers need no
// separate error path for a driver without a device setting.
std::string SettingString(fluid_settings_t* settings, const char* name) {
    char buffer[1024] = {};
    if (fluid_settings_copystr(settings, name, buffer, sizeof buffer) != FLUID_OK) {
        return {};
    }
    return buffer;
}

// FluidSynth logs why a driver failed but returns no code; tell a busy device from a
// missing one where we can ask the device itself.
int DriverFailureCode(const std::string& driver, const std::string& device,
                      const std::string& fluidError) {
#ifdef BREVANTA_HAVE_ALSA
    if (driver == "alsa") {
        snd_pcm_t* pcm = nullptr;
        // Opened without blocking, so that a device in use answers -EBUSY at once instead of
        // making the caller wait for it.
        int err = snd_pcm_open(&pcm, device.empty() ? "default" : device.c_str(),
                               SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (err == 0) {
            snd_pcm_close(pcm);
            return kMidiOpenError;  // the device is there and free: something else failed
        }
        // Errors other than -EBUSY, such as a name ALSA does not know, count as no device.
        return err == -EBUSY ? kMidiOpenAllocated : kMidiOpenNoDevice;
    }
#else
    (void)driver;
    (void)device;
#endif
    // Other drivers leave only their log text to judge by: "Device or resource busy" becomes lower
    // case, contains "busy" and gives kMidiOpenAllocated.
    std::string lower = fluidError;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("busy") != std::string::npos || lower.find("in use") != std::string::npos) {
        return kMidiOpenAllocated;
    }
    return kMidiOpenNoDevice;
}

}  // namespace

// The option wins over the environment, which wins over the defaults. The first two are returned
// without a look at the disk, so that Open can name a wrong path and where it came from rather
// than quietly play another soundfont; the defaults are skipped until one exists. An empty path
// means none was found.
SoundfontChoice FindSoundfont(const std::string& option, const char* setting,
                              const std::vector<std::string>& defaults) {
    if (!option.empty()) {
        return {option, "--soundfont"};
    }
    // A variable that is set but empty counts as not set.
    if (setting && *setting) {
        return {setting, "BREVANTA_SOUNDFONT"};
    }
    for (const std::string& path : defaults) {
        if (FileExists(path)) {
            return {path, "default"};
        }
    }
    return {};
}

SoundfontChoice FindSoundfont(const std::string& option) {
    return FindSoundfont(option, std::getenv("BREVANTA_SOUNDFONT"), DefaultSoundfontPaths());
}

std::vector<std::string> DefaultSoundfontPaths() {
    std::vector<std::string> paths = {
        "/usr/share/sounds/sf2/default-GM.sf2",  // Debian and Ubuntu alternatives
        "/usr/share/sounds/sf3/default-GM.sf3",
        "/usr/share/soundfonts/default.sf2",  // Fedora, Arch
        "/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/soundfonts/FluidR3_GM.sf2",
        "/usr/share/sounds/sf3/FluidR3_GM.sf3", "/usr/share/sounds/sf2/TimGM6mb.sf2",
    };
    // FluidSynth's own default, set when it was built for this platform.
    if (SettingsPtr settings = NewSettings()) {
        std::string builtIn = SettingString(settings.get(), "synth.default-soundfont");
        // Goes last and only if not listed yet, so the fixed paths keep their precedence.
        if (!builtIn.empty() && std::find(paths.begin(), paths.end(), builtIn) == paths.end()) {
            paths.push_back(builtIn);
        }
    }
    return paths;
}

std::vector<std::string> AudioDriverNames() {
    std::vector<std::string> names;
    SettingsPtr settings = NewSettings();
    if (!settings) {
        return names;
    }
    // The callback runs before this call returns, so it may fill the local vector through the
    // plain pointer.
    fluid_settings_foreach_option(
        settings.get(), "audio.driver", &names, [](void* data, const char*, const char* option) {
            static_cast<std::vector<std::string>*>(data)->push_back(option);
        });
    return names;
}

std::string DefaultAudioDriver() {
    SettingsPtr settings = NewSettings();
    // Nothing has changed these fresh settings, so the value read is FluidSynth's own default.
    return settings ? SettingString(settings.get(), "audio.driver") : std::string();
}

// The default driver leads even if it is not in available; fallbacks join only if available and
// not yet in the order. On Linux, a default of "jack" with jack and pulseaudio available gives
// jack, pulseaudio.
std::vector<std::string> AudioDriverOrder(const std::string& defaultDriver,
                                          const std::vector<std::string>& available) {
    auto has = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    std::vector<std::string> order;
    if (!defaultDriver.empty()) {
        order.push_back(defaultDriver);
    }
#ifdef __linux__
    std::vector<std::string> fallbacks = {"pulseaudio", "jack"};
#ifdef BREVANTA_HAVE_SDL2
    // FluidSynth's SDL2 driver needs the program to start SDL's audio first (we do).
    fallbacks.push_back("sdl2");
#endif
#else
    std::vector<std::string> fallbacks;
#endif
    for (const std::string& name : fallbacks) {
        if (has(available, name) && !has(order, name)) {
            order.push_back(name);
        }
    }
    return order;
}

std::vector<std::string> AudioDriverOrder() {
    return AudioDriverOrder(DefaultAudioDriver(), AudioDriverNames());
}

struct FluidSynthSink::Fluid {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    fluid_audio_driver_t* driver = nullptr;
    bool sdlAudio = false;  // we started SDL's audio for the driver

    // Also used after a driver failed to start, when driver is null but SDL's audio may be
    // running. The driver goes before the SDL audio it plays through, and clearing both members
    // makes a second call do nothing.
    void StopDriver() {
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
        // The synth goes before the settings it was made from, which must outlive it.
        if (synth) {
            delete_fluid_synth(synth);
        }
        if (settings) {
            delete_fluid_settings(settings);
        }
    }
};

FluidSynthSink::FluidSynthSink(SynthOptions options, Reporter report)
    : m_options(std::move(options)), m_report(std::move(report)) {}

FluidSynthSink::~FluidSynthSink() {
    Close();
}

bool FluidSynthSink::IsOpen() const {
    return m_fluid != nullptr;
}

// Callers return its result directly, so one statement closes the sink, keeps the reason, reports
// it and hands back the code. A Fluid that Open is still building is freed by its own local
// pointer.
int FluidSynthSink::Fail(int code, const std::string& reason) {
    m_fluid.reset();
    m_lastError = reason;
    if (m_report) {
        m_report("built-in synth: " + reason);
    }
    return code;
}

// Tries one driver on the synth already made. The settings object is shared by all tries, so
// values set here remain for the next one; reason is written only on failure.
int FluidSynthSink::StartDriver(Fluid& fluid, const std::string& driver, std::string& reason) {
    // Drops error text from before this try, so that the text read after a failure belongs to this
    // driver.
    TakeFluidError();
    fluid_settings_setstr(fluid.settings, "audio.driver", driver.c_str());
    if (m_options.checkOnly && driver == "file") {
        // The file driver would write ./fluidsynth.wav; a check must leave no file.
#ifdef _WIN32
        fluid_settings_setstr(fluid.settings, "audio.file.name", "NUL");
#else
        fluid_settings_setstr(fluid.settings, "audio.file.name", "/dev/null");
#endif
    }
    if (!m_options.audioDevice.empty()) {
        // For alsa the key is "audio.alsa.device". The same device name is given to each driver
        // tried.
        std::string key = "audio." + driver + ".device";
        fluid_settings_setstr(fluid.settings, key.c_str(), m_options.audioDevice.c_str());
    }
#ifdef BREVANTA_HAVE_SDL2
    if (driver == "sdl2") {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            reason = std::string("no audio output (sdl2: ") + SDL_GetError() + ")";
            return kMidiOpenNoDevice;
        }
        // Set before the driver is made, so that StopDriver also ends SDL's audio when making it
        // fails.
        fluid.sdlAudio = true;
    }
#endif
    fluid.driver = new_fluid_audio_driver(fluid.settings, fluid.synth);
    if (fluid.driver) {
        return kMidiOpenOk;
    }
    fluid.StopDriver();
    std::string why = TakeFluidError();
    std::string device = m_options.audioDevice;
    if (device.empty()) {
        // With no device chosen, the driver's own setting tells DriverFailureCode which device to
        // ask about.
        device = SettingString(fluid.settings, ("audio." + driver + ".device").c_str());
    }
    int code = DriverFailureCode(driver, device, why);
    std::string what = code == kMidiOpenAllocated  ? "audio device busy"
                       : code == kMidiOpenNoDevice ? "no audio output"
                                                   : "audio output failed to start";
    reason = what + " (" + driver + (why.empty() ? "" : ": " + why) + ")";
    return code;
}

int FluidSynthSink::Open() {
    Close();
    m_lastError.clear();
    QuietSoundLibraries();
    TakeFluidError();

    m_soundfont = FindSoundfont(m_options.soundfont);
    std::vector<std::string> drivers;
    if (!m_options.offline) {
        // A single named driver wins over a given list, and that over the platform's order.
        // Offline, the list stays empty and no driver is started.
        drivers = !m_options.audioDriver.empty()    ? std::vector{m_options.audioDriver}
                  : !m_options.audioDrivers.empty() ? m_options.audioDrivers
                                                    : AudioDriverOrder();
    }
    // Provisional: a failed Open still names the driver it would have tried first, and a
    // successful start replaces it below.
    m_driverName = drivers.empty() ? std::string() : drivers.front();
    if (m_soundfont.path.empty()) {
        return Fail(kMidiOpenNoDevice, "no General MIDI soundfont found");
    }
    if (!FileExists(m_soundfont.path)) {
        return Fail(kMidiOpenNoDevice, "soundfont " + m_soundfont.path + " (from " +
                                           m_soundfont.source + ") " +
                                           NotASoundfontFile(m_soundfont.path));
    }
    if (!m_options.offline) {
        if (drivers.empty()) {
            return Fail(kMidiOpenNoDevice, "no audio driver in this build");
        }
        // One unknown name fails the whole Open, even when another driver in the list would work.
        std::vector<std::string> known = AudioDriverNames();
        for (const std::string& driver : drivers) {
            if (std::find(known.begin(), known.end(), driver) == known.end()) {
                return Fail(kMidiOpenError, "no audio driver named '" + driver + "'");
            }
        }
    }

    auto fluid = std::make_unique<Fluid>();
    fluid->settings = new_fluid_settings();
    if (!fluid->settings) {
        return Fail(kMidiOpenError, "cannot make the synth's settings");
    }
    // Must come before the synth is made, which reads its sample rate then.
    fluid_settings_setnum(fluid->settings, "synth.sample-rate", m_options.sampleRate);
    fluid->synth = new_fluid_synth(fluid->settings);
    if (!fluid->synth) {
        return Fail(kMidiOpenError, "cannot make the synth: " + TakeFluidError());
    }
    QuietGLibLog quiet;
    if (!fluid_is_soundfont(m_soundfont.path.c_str())) {
        return Fail(kMidiOpenError, m_soundfont.path + " is not a soundfont");
    }
    // The last argument resets the presets, so the channels take their instruments from this
    // soundfont.
    if (fluid_synth_sfload(fluid->synth, m_soundfont.path.c_str(), 1) == FLUID_FAILED) {
        return Fail(kMidiOpenError,
                    "cannot load soundfont " + m_soundfont.path + ": " + TakeFluidError());
    }
    // The soundfont is loaded once; only the audio drivers are tried in turn.
    int firstCode = kMidiOpenOk;
    std::string reasons;
    for (const std::string& driver : drivers) {
        std::string reason;
        int code = StartDriver(*fluid, driver, reason);
        if (code == kMidiOpenOk) {
            m_driverName = driver;
            break;
        }
        // The code of the first failure is kept, as that driver was preferred, while reasons
        // gathers them all: alsa busy, then jack missing, returns kMidiOpenAllocated.
        if (firstCode == kMidiOpenOk) {
            firstCode = code;
        }
        reasons += (reasons.empty() ? "" : "; ") + reason;
    }
    if (!m_options.offline && !fluid->driver) {
        if (drivers.size() == 1) {
            return Fail(firstCode, reasons);
        }
        std::string tried;
        for (const std::string& driver : drivers) {
            tried += (tried.empty() ? "" : ", ") + driver;
        }
        return Fail(firstCode, "no audio driver could play (tried " + tried + "): " + reasons);
    }
    m_fluid = std::move(fluid);
    return kMidiOpenOk;
}

void FluidSynthSink::Send(std::uint32_t message) {
    if (!m_fluid) {
        return;
    }
    // The status is the lowest byte, then the two data bytes: 0x00642499 is status 0x99, a note-on
    // on channel 9 (counted from 0) for key 36 at velocity 100. Messages other than note-on and
    // note-off are ignored.
    int status = static_cast<int>(message & 0xFF);
    int data1 = static_cast<int>((message >> 8) & 0xFF);
    int data2 = static_cast<int>((message >> 16) & 0xFF);
    int channel = status & 0x0F;
    switch (status & 0xF0) {
        case 0x90:  // velocity 0 is a note-off, as MIDI has it
            fluid_synth_noteon(m_fluid->synth, channel, data1, data2);
            break;
        case 0x80:
            fluid_synth_noteoff(m_fluid->synth, channel, data1);
            break;
        default:
            break;
    }
}

void FluidSynthSink::Close() {
    m_fluid.reset();
}

void FluidSynthSink::Render(float* left, float* right, int frames) {
    // With a driver running, its thread already renders from the synth, and a second reader would
    // take frames away from it. The caller gets silence then, as from a closed sink.
    if (!m_fluid || m_fluid->driver) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }
    // Offset 0 and step 1 for both sides: left and right are separate buffers of at least frames
    // samples, not interleaved.
    fluid_synth_write_float(m_fluid->synth, frames, left, 0, 1, right, 0, 1);
}

}  // namespace brevanta::sound
