#include <fluidsynth.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FluidSynthSink.h"
#include "MidiOutput.h"
#include "PulseOutput.h"
#include "ServerCapture.h"
#include "SoundServer.h"
#include "TestUtil.h"

namespace brevanta::sound {
namespace {

constexpr std::uint32_t kSnareOn = 0x99u + 38u * 0x100u + 100u * 0x10000u;

struct Rendered {
    std::vector<float> left;
    std::vector<float> right;

    // Index of the first frame that is not silent, or -1.
    int FirstSound() const {
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (std::abs(left[i]) > 1e-6f || std::abs(right[i]) > 1e-6f) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    float Peak() const {
        float peak = 0.0f;
        for (std::size_t i = 0; i < left.size(); ++i) {
            peak = std::max({peak, std::abs(left[i]), std::abs(right[i])});
        }
        return peak;
    }
};

// Sends the messages, then renders in small blocks as an audio driver would.
Rendered Render(FluidSynthSink& synth, const std::vector<std::uint32_t>& messages, int frames) {
    for (std::uint32_t m : messages) {
        synth.Send(m);
    }
    Rendered out;
    out.left.resize(static_cast<std::size_t>(frames));
    out.right.resize(static_cast<std::size_t>(frames));
    for (int done = 0; done < frames; done += 64) {
        int block = std::min(64, frames - done);
        synth.Render(out.left.data() + done, out.right.data() + done, block);
    }
    return out;
}

class FluidSynthOffline : public ::testing::Test {
  protected:
    void SetUp() override {
        if (FindSoundfont("").path.empty()) {
            GTEST_SKIP() << "no General MIDI soundfont installed";
        }
        SynthOptions options;
        options.offline = true;
        synth = std::make_unique<FluidSynthSink>(options);
        ASSERT_EQ(synth->Open(), kMidiOpenOk) << synth->LastError();
    }

    int Ms(double ms) const { return static_cast<int>(synth->SampleRate() * ms / 1000.0); }

    std::unique_ptr<FluidSynthSink> synth;
};

TEST_F(FluidSynthOffline, SnareOnPercussionChannelSoundsWithinMilliseconds) {
    Rendered out = Render(*synth, {kSnareOn}, Ms(200));
    int first = out.FirstSound();
    ASSERT_GE(first, 0);
    EXPECT_LT(first, Ms(3));
    EXPECT_GT(out.Peak(), 0.01f);
}

TEST_F(FluidSynthOffline, NoNoteAndVelocityZeroAreSilent) {
    EXPECT_EQ(Render(*synth, {}, Ms(500)).FirstSound(), -1);
    EXPECT_EQ(Render(*synth, {CMidiOutput::PackNoteOn(38, 0)}, Ms(200)).FirstSound(), -1);
}

TEST_F(FluidSynthOffline, ChannelTenPlaysThePercussionBank) {
    Rendered drum = Render(*synth, {kSnareOn}, Ms(100));
    synth->Close();
    ASSERT_EQ(synth->Open(), kMidiOpenOk);
    // The same key on channel 1 is a melodic note; with no drum kit both would match.
    Rendered melodic = Render(*synth, {kSnareOn - 0x09u}, Ms(100));
    ASSERT_GT(melodic.Peak(), 0.0f);
    EXPECT_NE(drum.left, melodic.left);
}

TEST_F(FluidSynthOffline, ClosedSynthRendersSilence) {
    synth->Close();
    synth->Send(kSnareOn);
    EXPECT_EQ(Render(*synth, {}, Ms(50)).FirstSound(), -1);
}

TEST(FluidSynthSink, FailuresMapToResultCodesAndAreReported) {
    test::TempDir dir;
    std::string notSoundfont = dir.File("notes.sf2");
    test::WriteFile(notSoundfont, "not a soundfont\n");
    std::string soundfont = FindSoundfont("").path;

    struct Case {
        std::string soundfont;
        std::string driver;
        int code;
        std::string reported;  // a part of the report
    };
    std::vector<Case> cases = {
        {dir.File("missing.sf2"), "", kMidiOpenNoDevice, dir.File("missing.sf2")},
        {notSoundfont, "", kMidiOpenError, "is not a soundfont"},
    };
    cases.push_back({"/dev/zero", "", kMidiOpenNoDevice,
                     "soundfont /dev/zero (from --soundfont) is a device, not a file"});
    if (!soundfont.empty()) {
        cases.push_back({soundfont, "no-such-driver", kMidiOpenError, "no-such-driver"});
        // A header cut short: the second loader's complaint must not reach stderr.
        std::string truncated = dir.File("truncated.sf2");
        std::ifstream whole(soundfont, std::ios::binary);
        std::string head(100, '\0');
        whole.read(head.data(), static_cast<std::streamsize>(head.size()));
        test::WriteFile(truncated, head);
        cases.push_back({truncated, "", kMidiOpenError, "cannot load soundfont " + truncated});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soundfont + " " + c.driver);
        std::vector<std::string> reports;
        SynthOptions options;
        options.soundfont = c.soundfont;
        options.audioDriver = c.driver;
        FluidSynthSink synth(options, [&](const std::string& line) { reports.push_back(line); });
        ::testing::internal::CaptureStderr();
        int code = synth.Open();
        std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.code);
        EXPECT_FALSE(synth.IsOpen());
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find(c.reported), std::string::npos) << reports[0];
        EXPECT_EQ(reports[0], "built-in synth: " + synth.LastError());
        EXPECT_EQ(printed, "");
        synth.Send(kSnareOn);
    }
}

TEST(FluidSynthSink, SoundfontSearchOrder) {
    test::TempDir dir;
    std::string first = dir.File("first.sf2");
    std::string second = dir.File("second.sf2");
    test::WriteFile(second, "x");
    const std::vector<std::string> defaults = {first, second};

    SoundfontChoice choice = FindSoundfont("/opt/option.sf2", "/opt/setting.sf2", defaults);
    EXPECT_EQ(choice.path, "/opt/option.sf2");
    EXPECT_EQ(choice.source, "--soundfont");
    choice = FindSoundfont("", "/opt/setting.sf2", defaults);
    EXPECT_EQ(choice.path, "/opt/setting.sf2");
    EXPECT_EQ(choice.source, "BREVANTA_SOUNDFONT");
    choice = FindSoundfont("", "", defaults);
    EXPECT_EQ(choice.path, second);  // the first default that exists
    EXPECT_EQ(choice.source, "default");
    test::WriteFile(first, "x");
    EXPECT_EQ(FindSoundfont("", nullptr, defaults).path, first);
    EXPECT_EQ(FindSoundfont("", nullptr, {dir.File("none.sf2")}).path, "");
}

TEST(FluidSynthSink, SettingNamesTheSoundfont) {
    test::TempDir dir;
    ASSERT_EQ(::setenv("BREVANTA_SOUNDFONT", dir.File("set.sf2").c_str(), 1), 0);
    SoundfontChoice choice = FindSoundfont("");
    SynthOptions options;
    options.offline = true;
    FluidSynthSink synth(options);
    int code = synth.Open();
    ::unsetenv("BREVANTA_SOUNDFONT");
    EXPECT_EQ(choice.path, dir.File("set.sf2"));
    EXPECT_EQ(code, kMidiOpenNoDevice);
    EXPECT_EQ(synth.Soundfont().source, "BREVANTA_SOUNDFONT");
}

// A soundfont is checked before it is taken as a choice; its failures name the file and,
// when the caller says, where it was chosen.
TEST(FluidSynthSink, CheckSoundfontGivesTheRealReason) {
    test::TempDir dir;
    const std::string empty = dir.File("empty.sf2");
    test::WriteFile(empty, "");
    const std::string text = dir.File("text.sf2");
    test::WriteFile(text, "not a soundfont\n");
    const std::string settings = "the Sound Output settings";
    struct Case {
        std::string path;
        std::string source;
        std::string reason;
    };
    const Case cases[] = {
        {empty, "", empty + " is an empty file, not a soundfont"},
        {text, "", text + " is not a soundfont"},
        {dir.File("gone.sf2"), "", "soundfont " + dir.File("gone.sf2") + " not found"},
        {dir.Path().string(), "", "soundfont " + dir.Path().string() + " is a folder"},
        {empty, settings, empty + " (from " + settings + ") is an empty file, not a soundfont"},
        {dir.File("gone.sf2"), settings,
         "soundfont " + dir.File("gone.sf2") + " (from " + settings + ") not found"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckSoundfont(c.path, c.source), c.reason);
        EXPECT_EQ(CheckSoundfont(c.path, c.source, true), c.reason);
    }
    const std::string system = FindSoundfont("").path;
    if (!system.empty()) {
        EXPECT_EQ(CheckSoundfont(system), "");
        EXPECT_EQ(CheckSoundfont(system, "", true), "");
        // A good header over a damaged body: only the whole check sees it.
        const std::string truncated = dir.File("truncated.sf2");
        std::ifstream whole(system, std::ios::binary);
        std::string head(4096, '\0');
        whole.read(head.data(), static_cast<std::streamsize>(head.size()));
        test::WriteFile(truncated, head);
        EXPECT_EQ(CheckSoundfont(truncated, "", true), "");
        EXPECT_EQ(CheckSoundfont(truncated).rfind("cannot load soundfont " + truncated + ": ", 0),
                  0u);
    }
    // The built-in synth names the source given to it.
    SynthOptions options;
    options.offline = true;
    options.soundfont = dir.File("gone.sf2");
    options.soundfontSource = settings;
    FluidSynthSink synth(options);
    EXPECT_EQ(synth.Open(), kMidiOpenNoDevice);
    EXPECT_EQ(synth.LastError(), cases[5].reason);
}

// Real audio drivers that need no sound card: a missing OSS device fails like a machine
// without audio, the file driver starts like a working one.
TEST(FluidSynthSink, AudioDriverStartAndFailure) {
    std::vector<std::string> drivers = AudioDriverNames();
    auto has = [&](const char* name) {
        return std::find(drivers.begin(), drivers.end(), name) != drivers.end();
    };
    if (FindSoundfont("").path.empty()) {
        GTEST_SKIP() << "no General MIDI soundfont installed";
    }
    if (has("oss")) {
        SynthOptions options;
        options.audioDriver = "oss";
        options.audioDevice = "/nonexistent/dsp";
        FluidSynthSink synth(options);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(synth.Open(), kMidiOpenNoDevice);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_NE(synth.LastError().find("no audio output"), std::string::npos);
    }
    if (has("file")) {
        test::TempDir dir;
        auto cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.Path());  // the file driver writes fluidsynth.wav here
        // A check that the synth can play writes no file.
        for (bool checkOnly : {true, false}) {
            SynthOptions options;
            options.audioDriver = "file";
            options.checkOnly = checkOnly;
            FluidSynthSink synth(options);
            EXPECT_EQ(synth.Open(), kMidiOpenOk) << synth.LastError();
            EXPECT_EQ(synth.AudioDriver(), "file");
            synth.Send(kSnareOn);
            synth.Close();
            EXPECT_EQ(std::filesystem::exists(dir.Path() / "fluidsynth.wav"), !checkOnly);
        }
        std::filesystem::current_path(cwd);
    }
}

// Automatic: the sound server that runs, then ALSA, then SDL (where this build starts SDL's
// audio), of the drivers the build has.
TEST(FluidSynthSink, WithNoDriverNamedTheServerThatRunsComesFirst) {
    const std::vector<std::string> all = {"alsa", "file", "jack", "oss", "pulseaudio", "sdl2"};
    struct Case {
        RunningServers running;
        std::vector<std::string> available;
        std::vector<std::string> order;  // SDL left out
    };
    const Case cases[] = {
        {{}, all, {"alsa"}},
        {{true, false}, all, {"pulseaudio", "alsa"}},
        {{false, true}, all, {"jack", "alsa"}},
        {{true, true}, all, {"pulseaudio", "jack", "alsa"}},
        {{true, true}, {"alsa", "file"}, {"alsa"}},
        // None of them built in: the build's default.
        {{false, true}, {"oss", "file"}, {"oss"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> order = AudioDriverOrder(c.running, c.available, "oss");
        const auto sdl = std::find(order.begin(), order.end(), "sdl2");
        if (sdl != order.end()) {
            EXPECT_EQ(sdl + 1, order.end()) << "SDL comes last";
            order.erase(sdl);
        }
        EXPECT_EQ(order, c.order) << c.running.pulse << c.running.jack;
    }
}

// What the driver table says per driver: the rates the synth tries, the latency the dialog
// shows and the name the status gives.
TEST(FluidSynthSink, EachDriverHasItsRatesLatencyAndName) {
    constexpr double kExact = kExactBlockRate;
    struct Case {
        const char* driver;
        const char* device;
        bool fixedRatio;  // the server converts at a fixed ratio
        std::vector<double> rates;
        bool serverPeriod;
        const char* shown;
    };
    const Case cases[] = {
        {"pulseaudio", "", true, {kExact}, false, "PulseAudio"},
        {"pulseaudio", "", false, {kExact, 44100.0}, false, "PulseAudio"},
        {"jack", "", false, {kExact}, true, "JACK"},
        {"alsa", "", false, {kExact, 44100.0}, false, "ALSA"},
        {"alsa", "plughw:0", false, {kExact, 44100.0}, false, "ALSA"},
        {"alsa", "hw:0", false, {44100.0}, false, "ALSA"},
        {"sdl2", "", false, {kExact, 44100.0}, false, "SDL"},
        {"oss", "", false, {44100.0}, false, "OSS"},
        {"file", "", false, {kExact, 44100.0}, false, "a sound file"},
        {"coreaudio", "", false, {44100.0}, false, "coreaudio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " " + c.device);
        EXPECT_EQ(SynthRates(c.driver, c.device, 44100.0, c.fixedRatio), c.rates);
        EXPECT_EQ(SynthRates(c.driver, c.device, kExact, c.fixedRatio), std::vector{kExact});
        const DriverLatency latency = AudioDriverLatency(c.driver, 40);
        EXPECT_EQ(latency.serverPeriod, c.serverPeriod);
        if (!c.serverPeriod) {
            EXPECT_EQ(latency.periods, BufferPeriods(40, kExact));
            EXPECT_DOUBLE_EQ(latency.ms, BufferLatencyMs(latency.periods, kExact));
        }
        EXPECT_EQ(AudioDriverDisplayName(c.driver), c.shown);
    }
}

// Drivers that need no sound card: OSS and ALSA on a device that does not exist fail, the
// file driver plays.
TEST(FluidSynthSink, TheFirstDriverThatOpensIsKept) {
    std::vector<std::string> drivers = AudioDriverNames();
    auto has = [&](const char* name) {
        return std::find(drivers.begin(), drivers.end(), name) != drivers.end();
    };
    if (FindSoundfont("").path.empty() || !has("oss") || !has("alsa") || !has("file")) {
        GTEST_SKIP() << "needs a soundfont and the oss, alsa and file drivers";
    }
    test::TempDir dir;
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());  // the file driver writes fluidsynth.wav here
    {
        std::vector<std::string> reports;
        SynthOptions options;
        options.audioDrivers = {"oss", "alsa", "file"};
        options.audioDevice = "/nonexistent/dsp";
        FluidSynthSink synth(options, [&](const std::string& line) { reports.push_back(line); });
        EXPECT_EQ(synth.Open(), kMidiOpenOk) << synth.LastError();
        EXPECT_EQ(synth.AudioDriver(), "file");
        EXPECT_TRUE(reports.empty());
    }
    {
        std::vector<std::string> reports;
        SynthOptions options;
        options.audioDrivers = {"oss", "alsa"};
        options.audioDevice = "/nonexistent/dsp";
        FluidSynthSink synth(options, [&](const std::string& line) { reports.push_back(line); });
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(synth.Open(), kMidiOpenNoDevice);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(synth.IsOpen());
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find("tried oss, alsa"), std::string::npos) << reports[0];
        EXPECT_NE(reports[0].find("(oss"), std::string::npos) << reports[0];
        EXPECT_NE(reports[0].find("(alsa"), std::string::npos) << reports[0];
        EXPECT_EQ(synth.AudioDriver(), "oss");
    }
    std::filesystem::current_path(cwd);
}

TEST(FluidSynthSink, BufferingIsWholePeriodsOfOneBlock) {
    struct Case {
        int ms;
        double rate;
        int periods;
        double latencyMs;
    };
    for (const Case& c :
         {Case{10, 64000.0, 10, 10.0}, Case{10, 44100.0, 7, 10.16}, Case{23, 44100.0, 16, 23.22},
          Case{1, 64000.0, 2, 2.0}, Case{5000, 64000.0, 64, 64.0}}) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(BufferPeriods(c.ms, c.rate), c.periods);
        EXPECT_NEAR(BufferLatencyMs(c.periods, c.rate), c.latencyMs, 0.01);
    }
}

// Whether the file the synth's file driver wrote holds any sound after its header.
// Notes scheduled on the synth's own sequencer at the tick NearestBlockTick gives start on the
// 64-frame block nearest their time, at rates where a block is not a whole millisecond: the
// sequencer gives an event out at the first block whose whole millisecond has reached it.
TEST(FluidSynthSink, ScheduledNotesStartOnTheNearestBlock) {
    const std::string soundfont = FindSoundfont("").path;
    if (soundfont.empty()) {
        GTEST_SKIP() << "no General MIDI soundfont installed";
    }
    for (const double rate : {48000.0, 44100.0, 40000.0, 64000.0}) {
        SCOPED_TRACE(rate);
        fluid_settings_t* settings = new_fluid_settings();
        fluid_settings_setnum(settings, "synth.sample-rate", rate);
        // No reverb or chorus tail: silence between the notes.
        fluid_settings_setint(settings, "synth.reverb.active", 0);
        fluid_settings_setint(settings, "synth.chorus.active", 0);
        fluid_synth_t* synth = new_fluid_synth(settings);
        ASSERT_NE(fluid_synth_sfload(synth, soundfont.c_str(), 1), FLUID_FAILED);
        fluid_sequencer_t* sequencer = new_fluid_sequencer2(0);
        const fluid_seq_id_t synthId = fluid_sequencer_register_fluidsynth(sequencer, synth);
        fluid_event_t* event = new_fluid_event();
        fluid_event_set_source(event, -1);
        fluid_event_set_dest(event, synthId);

        // The first note of a synth sounds a little later than the rest: it is not judged.
        // Each of the others is due a different fraction of a block; each is silenced before
        // the next.
        constexpr int kNotes = 25;
        constexpr double kSpacingMs = 120.0;
        std::vector<double> dueMs;
        for (int k = 0; k < kNotes; ++k) {
            dueMs.push_back(20.0 + k * kSpacingMs + k * 0.173);
            fluid_event_noteon(event, 9, 37, 110);
            fluid_sequencer_send_at(sequencer, event, NearestBlockTick(dueMs.back(), rate), 1);
            fluid_event_all_sounds_off(event, 9);
            fluid_sequencer_send_at(sequencer, event,
                                    static_cast<unsigned int>(dueMs.back() + kSpacingMs / 2), 1);
        }
        const int frames = static_cast<int>((20.0 + kNotes * kSpacingMs) * rate / 1000.0);
        std::vector<float> left(static_cast<std::size_t>(frames));
        std::vector<float> right(left.size());
        for (int done = 0; done < frames; done += kSynthBlockFrames) {
            fluid_synth_write_float(synth, std::min(kSynthBlockFrames, frames - done), left.data(),
                                    done, 1, right.data(), done, 1);
        }
        delete_fluid_event(event);
        delete_fluid_sequencer(sequencer);
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);

        const std::vector<std::int64_t> onsets =
            testbed::FindOnsets(left, 1e-5f, static_cast<int>(rate / 100));
        ASSERT_EQ(onsets.size(), static_cast<std::size_t>(kNotes));
        // Each sound begins the same number of frames after the start of the block nearest
        // its time.
        const auto fromNearestBlock = [&](std::size_t k) {
            const double block = std::round(dueMs[k] * rate / 1000.0 / kSynthBlockFrames);
            return onsets[k] - static_cast<std::int64_t>(block) * kSynthBlockFrames;
        };
        for (std::size_t k = 2; k < onsets.size(); ++k) {
            EXPECT_EQ(fromNearestBlock(k), fromNearestBlock(1)) << "due at " << dueMs[k] << " ms";
        }
    }
}

bool WavHasSound(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    return std::any_of(bytes.begin() + std::min<std::size_t>(bytes.size(), 64), bytes.end(),
                       [](char b) { return b != 0; });
}

// Live playback with the file driver: 64 kHz (a block is one millisecond), the buffering
// asked for, and every note of a step sounds, on time or however late the step ran.
TEST(FluidSynthSink, LiveStepsAtTheExactBlockRate) {
    const std::vector<std::string> drivers = AudioDriverNames();
    if (FindSoundfont("").path.empty() ||
        std::find(drivers.begin(), drivers.end(), "file") == drivers.end()) {
        GTEST_SKIP() << "no soundfont or no file audio driver";
    }
    test::TempDir dir;
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        int bufferMs;
        int periods;
        Clock::duration stepLate;  // how long ago the step was due; -1: outside a step
    };
    for (const Case& c : {Case{"on-time", 10, 10, Clock::duration(0)},
                          Case{"late", 10, 10, std::chrono::milliseconds(15)},
                          Case{"far-late", 0, 16, std::chrono::seconds(2)},
                          Case{"no-step", 10, 10, Clock::duration(-1)}}) {
        SCOPED_TRACE(c.name);
        const auto wav = dir.Path() / (std::string(c.name) + ".wav");
        SynthOptions options;
        options.audioDriver = "file";
        options.audioFile = wav.string();
        options.bufferMs = c.bufferMs;
        FluidSynthSink synth(options);
        ASSERT_EQ(synth.Open(), kMidiOpenOk) << synth.LastError();
        EXPECT_EQ(synth.SampleRate(), kExactBlockRate);
        EXPECT_EQ(synth.BufferPeriods(), c.periods);
        if (c.stepLate >= Clock::duration(0)) {
            synth.StepTime(Clock::now() - c.stepLate);
        }
        synth.Send(kSnareOn);
        synth.StepTime({});
        // Past the latency and the buffering, whatever the machine's load.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        synth.Close();
        EXPECT_TRUE(WavHasSound(wav));
    }
}

// A PulseAudio server of the test bed's at a rate, its null sink's monitor recorded.
class SynthOnPulseAudio : public ::testing::Test {
  protected:
    void SetUp() override {
        if (FindSoundfont("").path.empty() ||
            !testbed::SoundServer::Installed(testbed::ServerKind::PulseAudio)) {
            GTEST_SKIP() << "needs a soundfont and PulseAudio";
        }
    }
    void StartServer(int rate) {
        m_rate = rate;
        server.emplace(testbed::ServerKind::PulseAudio, testbed::SoundServer::Settings{rate, 256});
        ASSERT_TRUE(server->Start()) << server->Error();
        std::string error;
        ASSERT_TRUE(capture.Open(server->MonitorSource(), rate, &error)) << error;
    }
    // A snare sent now and played out: the notes the recording heard.
    std::size_t SnaresHeard(FluidSynthSink& synth) {
        synth.StepTime(std::chrono::steady_clock::now());
        synth.Send(kSnareOn);
        synth.StepTime({});
        synth.Drain();
        capture.Close();
        return testbed::FindOnsets(capture.Audio(), 0.01f, m_rate / 10).size();
    }

    std::optional<testbed::SoundServer> server;
    testbed::PulseCapture capture;

  private:
    int m_rate = 0;
};

// On PulseAudio the synth plays through an output of its own: in whole-millisecond blocks
// (64 kHz), which the server resamples to its sink's rate at a fixed ratio, with the buffering
// asked for, as its status says; its notes reach the sink; and a server that goes away is told
// once.
TEST_F(SynthOnPulseAudio, PlaysInWholeBlocksAndHearsItGo) {
    ASSERT_NO_FATAL_FAILURE(StartServer(44100));
    std::vector<std::string> reports;
    std::mutex reportsMutex;
    SynthOptions options;
    options.audioDriver = "pulseaudio";
    FluidSynthSink synth(options, [&](const std::string& line) {
        std::lock_guard lock(reportsMutex);
        reports.push_back(line);
    });
    ASSERT_EQ(synth.Open(), kMidiOpenOk) << synth.LastError();
    const SinkStatus status = synth.Status();
    EXPECT_EQ(status.output, "PulseAudio");
    EXPECT_EQ(status.rate, kExactBlockRate);
    EXPECT_EQ(synth.SampleRate(), kExactBlockRate);
    // What the server granted: about the 40 ms asked for.
    EXPECT_GT(status.bufferMs, 10.0);
    EXPECT_LE(status.bufferMs, 60.0);

    EXPECT_EQ(SnaresHeard(synth), 1u);

    server->Stop();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!synth.ServerLost() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(synth.ServerLost());
    EXPECT_NE(synth.Status().problem.find("went away"), std::string::npos);
    synth.Close();
    std::lock_guard lock(reportsMutex);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("the sound server went away (pulseaudio: "), std::string::npos)
        << reports[0];
}

// A server that is there but does not answer (stopped, as a hung one is): joining it gives up
// after PulseOutput::kAnswerSeconds with the reason, whether it is asked for its sink's rate or
// for a stream, and the synth's opening fails as for any missing output. Once the server runs
// again, the synth opens.
TEST_F(SynthOnPulseAudio, AServerThatDoesNotAnswerIsGivenUp) {
    ASSERT_NO_FATAL_FAILURE(StartServer(48000));
    capture.Close();
    server->Signal(SIGSTOP);
    struct Continue {
        testbed::SoundServer& server;
        ~Continue() { server.Signal(SIGCONT); }
    } resume{*server};

    EXPECT_EQ(PulseOutput::SinkRate(""), -1.0);
    PulseOutput output(nullptr, {}, {});
    std::string why;
    EXPECT_FALSE(output.Start(&why));
    EXPECT_EQ(why, "the PulseAudio server did not answer within 5 s");

    std::vector<std::string> reports;
    SynthOptions options;
    options.audioDriver = "pulseaudio";
    FluidSynthSink synth(options, [&](const std::string& line) { reports.push_back(line); });
    EXPECT_EQ(synth.Open(), kMidiOpenNoDevice);
    const std::string reason =
        "no audio output (pulseaudio: the PulseAudio server did not answer within 5 s)";
    EXPECT_EQ(synth.LastError(), reason);
    EXPECT_EQ(synth.Status().problem, reason);
    EXPECT_EQ(reports, std::vector<std::string>{"built-in synth: " + reason});

    server->Signal(SIGCONT);
    EXPECT_EQ(synth.Open(), kMidiOpenOk) << synth.LastError();
    synth.Close();
}

// A machine that does not run the program for a moment: the server finds the synth's stream
// empty, which is counted, and the notes after it still sound.
TEST_F(SynthOnPulseAudio, AStreamThatRanDryIsCountedAndPlaysOn) {
    ASSERT_NO_FATAL_FAILURE(StartServer(48000));
    SynthOptions options;
    options.audioDriver = "pulseaudio";
    FluidSynthSink synth(options);
    ASSERT_EQ(synth.Open(), kMidiOpenOk) << synth.LastError();
    // A recording in this process, stopped with it, would hold the sink back too.
    capture.Close();
    // This whole process stopped for 200 ms, as a busy machine may hold it: a child stops it
    // and lets it go on.
    const pid_t self = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kill(self, SIGSTOP);
        usleep(200 * 1000);
        kill(self, SIGCONT);
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (synth.TimesRanDry() == 0 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(synth.TimesRanDry(), 1);

    std::string error;
    ASSERT_TRUE(capture.Open(server->MonitorSource(), 48000, &error)) << error;
    EXPECT_EQ(SnaresHeard(synth), 1u);
    synth.Close();
}

}  // namespace
}  // namespace brevanta::sound
