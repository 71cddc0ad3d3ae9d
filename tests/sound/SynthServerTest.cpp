// The built-in synth's choice of sound server and what it takes from it, on the test bed's
// servers.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FluidSynthSink.h"
#include "MidiOutput.h"
#include "SoundServer.h"

namespace brevanta::sound {
namespace {

using testbed::ServerKind;
using testbed::SoundServer;

// The ports connected to this one, on the default JACK server.
std::vector<std::string> JackConnections(const std::string& port) {
    std::vector<std::string> names;
    jack_status_t status{};
    jack_client_t* client = jack_client_open("brevanta-test-look", JackNoStartServer, &status);
    if (!client) {
        return names;
    }
    if (jack_port_t* found = jack_port_by_name(client, port.c_str())) {
        if (const char** connected = jack_port_get_all_connections(client, found)) {
            for (const char** name = connected; *name; ++name) {
                names.emplace_back(*name);
            }
            jack_free(connected);
        }
    }
    jack_client_close(client);
    return names;
}

// A JACK user hears the synth without wiring it: its outputs go to the playback ports. The
// synth keeps its whole-millisecond blocks (64 kHz) and is resampled to the server's rate, which
// the status says.
TEST(SynthServers, OnJackTheSynthPlaysAtTheServersRateIntoItsPlaybackPorts) {
    if (FindSoundfont("").path.empty()) {
        GTEST_SKIP() << "no General MIDI soundfont installed";
    }
    SoundServer server(ServerKind::Jack, {48000, 256});
    ASSERT_TRUE(server.Start()) << server.Error();
    SynthOptions options;
    options.audioDriver = "jack";
    ASSERT_NE(options.sampleRate, 48000.0);
    FluidSynthSink synth(options);
    ASSERT_EQ(synth.Open(), kMidiOpenOk) << synth.LastError();
    EXPECT_EQ(synth.SampleRate(), kExactBlockRate);
    const SinkStatus status = synth.Status();
    EXPECT_EQ(status.output, "JACK");
    EXPECT_EQ(status.rate, 48000.0);
    for (const char* playback : {"system:playback_1", "system:playback_2"}) {
        const std::vector<std::string> connected = JackConnections(playback);
        ASSERT_EQ(connected.size(), 1u) << playback;
        EXPECT_EQ(connected[0].rfind("Brevanta synth:", 0), 0u) << connected[0];
    }
    synth.Close();
}

// Automatic takes the server that runs, and says so; with none, ALSA.
TEST(SynthServers, AutomaticTakesTheServerThatRuns) {
    if (FindSoundfont("").path.empty()) {
        GTEST_SKIP() << "no General MIDI soundfont installed";
    }
    struct Case {
        ServerKind kind;
        std::string driver;
        std::string shown;
    };
    const Case cases[] = {
        {ServerKind::PulseAudio, "pulseaudio", "PulseAudio"},
        {ServerKind::PipeWire, "pulseaudio", "PulseAudio"},
        {ServerKind::Jack, "jack", "JACK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testbed::ServerKindName(c.kind));
        if (!SoundServer::Installed(c.kind)) {
            ADD_FAILURE() << "not installed (scripts/setup.sh installs it)";
            continue;
        }
        SoundServer server(c.kind);
        ASSERT_TRUE(server.Start()) << server.Error();
        const RunningServers running = FindRunningServers();
        EXPECT_EQ(running.pulse, c.kind != ServerKind::Jack);
        EXPECT_EQ(running.jack, c.kind == ServerKind::Jack);
        ASSERT_FALSE(AudioDriverOrder().empty());
        EXPECT_EQ(AudioDriverOrder().front(), c.driver);

        FluidSynthSink synth{SynthOptions{}};
        ASSERT_EQ(synth.Open(), kMidiOpenOk) << synth.LastError();
        EXPECT_EQ(synth.AudioDriver(), c.driver);
        EXPECT_EQ(synth.Status().output, c.shown + " (automatic)");
        synth.Close();

        // The server gone (its variables still name it): nothing runs.
        server.Stop();
        const RunningServers none = FindRunningServers();
        EXPECT_FALSE(none.pulse);
        EXPECT_FALSE(none.jack);
        const std::vector<std::string> order = AudioDriverOrder();
        if (std::find(AudioDriverNames().begin(), AudioDriverNames().end(), "alsa") !=
            AudioDriverNames().end()) {
            ASSERT_FALSE(order.empty());
            EXPECT_EQ(order.front(), "alsa");
        }
    }
}

}  // namespace
}  // namespace brevanta::sound
