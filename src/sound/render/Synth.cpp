/*
 * Wraps FluidSynth so that an owner can load a soundfont, send it MIDI notes and pull the rendered
 * samples. OfflineSynth finds the soundfont, reports failures and guards against use while closed;
 * SynthCore holds the FluidSynth objects and makes the calls. Open has to succeed before notes
 * sound: until then Send does nothing and the render methods write silence. The facts about the
 * FluidSynth build come from settings of their own, made once and apart from any synth.
 */
#include "Synth.h"

#include <fluidsynth.h>

#include <algorithm>
#include <memory>

#include "Logging.h"

namespace brevanta::sound {

namespace {

constexpr int kDrumBank = 128;

struct SettingsDeleter {
    void operator()(fluid_settings_t* settings) const { delete_fluid_settings(settings); }
};
using SettingsPtr = std::unique_ptr<fluid_settings_t, SettingsDeleter>;

SettingsPtr NewSettings() {
    QuietSynthLibrary();
    FluidCall call;
    return SettingsPtr(new_fluid_settings());
}

}  // namespace

std::string SettingString(fluid_settings_t* settings, const char* name) {
    // A value that does not fit is cut to 1023 characters and the closing zero.
    char buffer[1024] = {};
    if (fluid_settings_copystr(settings, name, buffer, sizeof buffer) != FLUID_OK) {
        return {};
    }
    return buffer;
}

const BuildFacts& SynthBuildFacts() {
    // A static local is initialised once even when several threads arrive together; the others
    // wait, and the reference stays valid until the program ends. Without settings the facts stay
    // empty.
    static const BuildFacts facts = [] {
        BuildFacts found;
        SettingsPtr settings = NewSettings();
        if (!settings) {
            return found;
        }
        // FluidSynth takes a plain function pointer, so the lambda captures nothing and gets the
        // list through the data pointer.
        fluid_settings_foreach_option(
            settings.get(), "audio.driver", &found.drivers,
            [](void* data, const char*, const char* option) {
                static_cast<std::vector<std::string>*>(data)->push_back(option);
            });
        found.defaultDriver = SettingString(settings.get(), "audio.driver");
        found.defaultSoundfont = SettingString(settings.get(), "synth.default-soundfont");
        return found;
    }();
    return facts;
}

SynthCore::~SynthCore() {
    Delete();
}

// A failure can leave the settings, and even the synth, in place, and Made() may then be true: the
// caller has to call Delete, as OfflineSynth::Open does.
int SynthCore::Make(const SoundfontChoice& soundfont, double rate, bool dynamicSampleLoading,
                    std::string& reason) {
    Delete();
    m_settings = new_fluid_settings();
    if (!m_settings) {
        reason = "cannot make the synth's settings";
        return kMidiOpenError;
    }
    m_rate = rate;
    // The settings must be filled in before new_fluid_synth, which reads them as it builds the
    // synth.
    fluid_settings_setnum(m_settings, "synth.sample-rate", rate);
    if (dynamicSampleLoading) {
        // Only the samples that are played are read from the soundfont, not all of it.
        fluid_settings_setint(m_settings, "synth.dynamic-sample-loading", 1);
    }
    m_synth = new_fluid_synth(m_settings);
    if (!m_synth) {
        reason = "cannot make the synth: " + TakeFluidError();
        return kMidiOpenError;
    }
    QuietSoundfontLoader quiet;
    // Checked before the load so that a file of the wrong kind gets its own message instead of the
    // loader's.
    if (std::string problem = SoundfontHeaderProblem(soundfont); !problem.empty()) {
        reason = problem;
        return kMidiOpenError;
    }
    // The 1 resets the channels' presets, so that they are picked from the newly loaded soundfont.
    m_soundfontId = fluid_synth_sfload(m_synth, soundfont.path.c_str(), 1);
    if (m_soundfontId == FLUID_FAILED) {
        reason = "cannot load soundfont " + NamedSoundfont(soundfont) + ": " + TakeFluidError();
        return kMidiOpenError;
    }
    return kMidiOpenOk;
}

void SynthCore::Delete() {
    // The synth uses its settings as long as it lives, so it goes first. The pointers are cleared,
    // which makes a second call harmless.
    if (m_synth) {
        delete_fluid_synth(m_synth);
        m_synth = nullptr;
    }
    if (m_settings) {
        delete_fluid_settings(m_settings);
        m_settings = nullptr;
    }
    m_soundfontId = -1;
}

void SynthCore::PinDrums() {
    // Needs a successful Make, for both the synth and the soundfont's id.
    fluid_synth_pin_preset(m_synth, m_soundfontId, kDrumBank, 0);
}

void SynthCore::Play(std::uint32_t message) {
    // The status is in the low byte, then the two data bytes: 0x642499 is status 0x99, a note-on
    // for channel 9 (counted from 0), key 0x24 = 36, velocity 0x64 = 100.
    const int status = static_cast<int>(message & 0xFF);
    const int data1 = static_cast<int>((message >> 8) & 0xFF);
    const int data2 = static_cast<int>((message >> 16) & 0xFF);
    const int channel = status & 0x0F;
    switch (status & 0xF0) {
        case 0x90:  // velocity 0 is a note-off, as MIDI has it
            fluid_synth_noteon(m_synth, channel, data1, data2);
            break;
        case 0x80:
            fluid_synth_noteoff(m_synth, channel, data1);
            break;
        default:
            break;
    }
}

void SynthCore::Render(float* left, float* right, int frames) {
    FluidCall call;
    fluid_synth_write_float(m_synth, frames, left, 0, 1, right, 0, 1);
}

void SynthCore::RenderInterleaved(float* frames, int count) {
    FluidCall call;
    // Both channels go to the same buffer, from offsets 0 and 1 in steps of 2: frame 3 is written
    // to indexes 6 and 7. The buffer holds 2 * count floats.
    fluid_synth_write_float(m_synth, count, frames, 0, 2, frames, 1, 2);
}

int SynthCore::ActiveVoiceCount() const {
    return m_synth ? fluid_synth_get_active_voice_count(m_synth) : 0;
}

OfflineSynth::OfflineSynth(OfflineSynthOptions options, Reporter report)
    : m_options(std::move(options)), m_report(std::move(report)) {}

OfflineSynth::~OfflineSynth() {
    Close();
}

int OfflineSynth::Open() {
    Close();
    m_lastError.clear();
    QuietSynthLibrary();
    FluidCall call;
    TakeFluidError();
    // Kept even when opening fails, so Soundfont() still tells which file was tried.
    m_soundfont = FindSoundfont(m_options);
    int code = kMidiOpenOk;
    std::string reason;
    if (m_soundfont.path.empty()) {
        code = kMidiOpenNoDevice;
        reason = "no General MIDI soundfont found";
    } else if (reason = SoundfontFileProblem(m_soundfont); !reason.empty()) {
        code = kMidiOpenNoDevice;
    } else {
        code =
            m_core.Make(m_soundfont, m_options.sampleRate, m_options.dynamicSampleLoading, reason);
    }
    if (code != kMidiOpenOk) {
        // Removes what a failed Make left behind; otherwise IsOpen() could be true after a
        // failure.
        m_core.Delete();
        m_lastError = reason;
        if (m_report) {
            m_report("built-in synth: " + reason);
        }
    }
    return code;
}

void OfflineSynth::Send(std::uint32_t message) {
    if (!m_core.Made()) {
        return;
    }
    // SynthCore::Play makes no FluidCall of its own, unlike the render methods, so it is made
    // here.
    FluidCall call;
    m_core.Play(message);
}

void OfflineSynth::Close() {
    FluidCall call;
    m_core.Delete();
}

void OfflineSynth::Render(float* left, float* right, int frames) {
    if (!m_core.Made()) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }
    m_core.Render(left, right, frames);
}

void OfflineSynth::RenderInterleaved(float* frames, int count) {
    if (!m_core.Made()) {
        // Widened before the doubling, so that a large count does not overflow an int.
        std::fill(frames, frames + 2 * static_cast<std::ptrdiff_t>(count), 0.0f);
        return;
    }
    m_core.RenderInterleaved(frames, count);
}

}  // namespace brevanta::sound
