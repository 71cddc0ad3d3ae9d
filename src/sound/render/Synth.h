#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MidiSink.h"
#include "Reporter.h"
#include "Soundfont.h"

// FluidSynth's own names for its objects, so that users of the synth need not include its
// header.
typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;

namespace brevanta::sound {

// FluidSynth renders and schedules in blocks of this many frames.
inline constexpr int kSynthBlockFrames = 64;

// What FluidSynth's settings say about this build. Making the settings probes every sound card
// (for the list of ALSA devices), which takes a while: it is done once.
struct BuildFacts {
    std::vector<std::string> drivers;  // its audio drivers
    std::string defaultDriver;         // the one it picks when none is named
    std::string defaultSoundfont;
};
const BuildFacts& SynthBuildFacts();

// A string setting of FluidSynth's, or empty.
std::string SettingString(fluid_settings_t* settings, const char* name);

// The synth itself: FluidSynth's settings and synth at one rate, with a soundfont loaded.
// Channel 10 (9 counted from 0) plays the soundfont's percussion bank.
class SynthCore {
  public:
    SynthCore() = default;
    ~SynthCore();
    SynthCore(const SynthCore&) = delete;
    SynthCore& operator=(const SynthCore&) = delete;

    // Makes the settings and the synth at this rate and loads the soundfont; kMidiOpenOk, or
    // a failure's code with its reason. dynamicSampleLoading: a preset's samples are read only
    // when a channel selects it.
    int Make(const SoundfontChoice& soundfont, double rate, bool dynamicSampleLoading,
             std::string& reason);
    void Delete();
    bool Made() const { return m_synth != nullptr; }

    // The drum kit's samples are read now, so that the first step does not wait for them.
    void PinDrums();
    // Note-on and note-off, at once; other messages are not played.
    void Play(std::uint32_t message);
    // Renders the next frames of the two channels, or interleaved in one buffer.
    void Render(float* left, float* right, int frames);
    void RenderInterleaved(float* frames, int count);
    int ActiveVoiceCount() const;

    fluid_settings_t* Settings() const { return m_settings; }
    fluid_synth_t* Fluid() const { return m_synth; }
    double Rate() const { return m_rate; }

  private:
    fluid_settings_t* m_settings = nullptr;
    fluid_synth_t* m_synth = nullptr;
    int m_soundfontId = -1;
    double m_rate = 0.0;
};

struct OfflineSynthOptions : SoundfontRequest {
    double sampleRate = 44100.0;
    // Loads a preset's samples only when a channel selects it: the percussion kit alone.
    bool dynamicSampleLoading = false;
};

// The built-in synth without an audio driver: its owner pulls the samples with Render, as
// the offline render and the soundfont check do.
class OfflineSynth : public MidiSink {
  public:
    explicit OfflineSynth(OfflineSynthOptions options, Reporter report = {});
    ~OfflineSynth() override;

    // No soundfont: 68; anything else: 1.
    int Open() override;
    void Send(std::uint32_t message) override;
    void Close() override;

    // Renders the next frames of the two channels; silence when not open.
    void Render(float* left, float* right, int frames);
    // The same into one buffer, left and right interleaved.
    void RenderInterleaved(float* frames, int count);

    bool IsOpen() const { return m_core.Made(); }
    int ActiveVoiceCount() const { return m_core.ActiveVoiceCount(); }
    double SampleRate() const { return m_options.sampleRate; }
    const SoundfontChoice& Soundfont() const { return m_soundfont; }
    const std::string& LastError() const { return m_lastError; }

  private:
    OfflineSynthOptions m_options;
    Reporter m_report;
    SynthCore m_core;
    SoundfontChoice m_soundfont;
    std::string m_lastError;
};

}  // namespace brevanta::sound
