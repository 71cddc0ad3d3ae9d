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

#ifdef BREVANTA_HAVE_GLIB
#include <glib.h>
#endif

namespace brevanta::sound {

namespace {

bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Why a soundfont path names no file to load: not there at all, or something else.
std::string NotASoundfontFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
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
    QuietGLibLog() : m_previous(g_log_set_default_handler(Drop, nullptr)) {}
    ~QuietGLibLog() { g_log_set_default_handler(m_previous, nullptr); }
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

SettingsPtr NewSettings() {
    QuietSoundLibraries();
    return SettingsPtr(new_fluid_settings());
}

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

}  // namespace

SoundfontChoice FindSoundfont(const std::string& option, const char* setting,
                              const std::vector<std::string>& defaults) {
    if (!option.empty()) {
        return {option, "--soundfont"};
    }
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
    fluid_settings_foreach_option(
        settings.get(), "audio.driver", &names, [](void* data, const char*, const char* option) {
            static_cast<std::vector<std::string>*>(data)->push_back(option);
        });
    return names;
}

std::string DefaultAudioDriver() {
    SettingsPtr settings = NewSettings();
    return settings ? SettingString(settings.get(), "audio.driver") : std::string();
}

struct FluidSynthSink::Fluid {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    fluid_audio_driver_t* driver = nullptr;

    ~Fluid() {
        // The driver's thread renders from the synth: stop it first.
        if (driver) {
            delete_fluid_audio_driver(driver);
        }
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

int FluidSynthSink::Fail(int code, const std::string& reason) {
    m_fluid.reset();
    m_lastError = reason;
    if (m_report) {
        m_report("built-in synth: " + reason);
    }
    return code;
}

int FluidSynthSink::Open() {
    Close();
    m_lastError.clear();
    QuietSoundLibraries();
    TakeFluidError();

    m_soundfont = FindSoundfont(m_options.soundfont);
    m_driverName = m_options.offline               ? std::string()
                   : m_options.audioDriver.empty() ? DefaultAudioDriver()
                                                   : m_options.audioDriver;
    if (m_soundfont.path.empty()) {
        return Fail(kMidiOpenNoDevice, "no General MIDI soundfont found");
    }
    if (!FileExists(m_soundfont.path)) {
        return Fail(kMidiOpenNoDevice, "soundfont " + m_soundfont.path + " (from " +
                                           m_soundfont.source + ") " +
                                           NotASoundfontFile(m_soundfont.path));
    }

    auto fluid = std::make_unique<Fluid>();
    fluid->settings = new_fluid_settings();
    if (!fluid->settings) {
        return Fail(kMidiOpenError, "cannot make the synth's settings");
    }
    fluid_settings_setnum(fluid->settings, "synth.sample-rate", m_options.sampleRate);
    if (!m_options.offline) {
        std::vector<std::string> drivers = AudioDriverNames();
        if (std::find(drivers.begin(), drivers.end(), m_driverName) == drivers.end()) {
            return Fail(kMidiOpenError, "no audio driver named '" + m_driverName + "'");
        }
        fluid_settings_setstr(fluid->settings, "audio.driver", m_driverName.c_str());
        if (m_options.checkOnly && m_driverName == "file") {
            // The file driver would write ./fluidsynth.wav; a check must leave no file.
#ifdef _WIN32
            fluid_settings_setstr(fluid->settings, "audio.file.name", "NUL");
#else
            fluid_settings_setstr(fluid->settings, "audio.file.name", "/dev/null");
#endif
        }
        if (!m_options.audioDevice.empty()) {
            std::string key = "audio." + m_driverName + ".device";
            fluid_settings_setstr(fluid->settings, key.c_str(), m_options.audioDevice.c_str());
        }
    }
    fluid->synth = new_fluid_synth(fluid->settings);
    if (!fluid->synth) {
        return Fail(kMidiOpenError, "cannot make the synth: " + TakeFluidError());
    }
    QuietGLibLog quiet;
    if (!fluid_is_soundfont(m_soundfont.path.c_str())) {
        return Fail(kMidiOpenError, m_soundfont.path + " is not a soundfont");
    }
    if (fluid_synth_sfload(fluid->synth, m_soundfont.path.c_str(), 1) == FLUID_FAILED) {
        return Fail(kMidiOpenError,
                    "cannot load soundfont " + m_soundfont.path + ": " + TakeFluidError());
    }
    if (!m_options.offline) {
        fluid->driver = new_fluid_audio_driver(fluid->settings, fluid->synth);
        if (!fluid->driver) {
            std::string why = TakeFluidError();
            std::string device = m_options.audioDevice;
            if (device.empty()) {
                device =
                    SettingString(fluid->settings, ("audio." + m_driverName + ".device").c_str());
            }
            int code = DriverFailureCode(m_driverName, device, why);
            std::string what = code == kMidiOpenAllocated  ? "audio device busy"
                               : code == kMidiOpenNoDevice ? "no audio output"
                                                           : "audio output failed to start";
            return Fail(code, what + " (" + m_driverName + (why.empty() ? "" : ": " + why) + ")");
        }
    }
    m_fluid = std::move(fluid);
    return kMidiOpenOk;
}

void FluidSynthSink::Send(std::uint32_t message) {
    if (!m_fluid) {
        return;
    }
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
    if (!m_fluid || m_fluid->driver) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }
    fluid_synth_write_float(m_fluid->synth, frames, left, 0, 1, right, 0, 1);
}

}  // namespace brevanta::sound
