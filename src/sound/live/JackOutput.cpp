#include "JackOutput.h"

#include <jack/jack.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

#include "JackWatch.h"

namespace brevanta::sound {

namespace {

constexpr std::size_t kBlock = 64;      // the synth's own block
constexpr std::size_t kScratch = 1024;  // frames of a dropped cycle rendered at a time
// Frames of given-up cycles made up in one cycle at the most (or a period, if longer).
constexpr std::int64_t kMostMadeUpPerCycle = 256;

}  // namespace

struct JackOutput::Jack {
    jack_client_t* client = nullptr;
    std::array<jack_port_t*, 2> ports{};
    soxr_t resampler = nullptr;
    std::array<float, 2 * kBlock> block{};  // the synth's last block, interleaved
    std::array<float, 2 * kScratch> scratch{};
    std::array<float, 2 * kScratch> interleaved{};
    std::uint32_t expected = 0;  // the frame the next cycle should start at
    bool started = false;
    std::int64_t behind = 0;  // frames of given-up cycles still to make up
    // The server's frames played since the clock's line began (given-up ones too), and the
    // synth's tick where it began.
    std::int64_t served = 0;
    long long baseTick = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> said{false};

    ~Jack() {
        if (client) {
            jack_client_close(client);
        }
        if (resampler) {
            soxr_delete(resampler);
        }
    }
};

JackOutput::JackOutput(fluid_synth_t* synth, double synthRate, Hooks hooks,
                       fluid_sequencer_t* sequencer, FrameClock* clock)
    : m_synth(synth),
      m_synthRate(synthRate),
      m_hooks(std::move(hooks)),
      m_sequencer(sequencer),
      m_clock(sequencer ? clock : nullptr) {}

void JackOutput::KeepTime(std::int64_t served) {
    // The resampler takes the synth's blocks in lumps of its own, so the synth's own ticks
    // run on by up to a period and more at once; the server's frames go evenly.
    Jack& j = *m_jack;
    if (served == 0) {  // the line begins: the server's first frame is the synth's tick now
        j.baseTick = fluid_sequencer_get_tick(m_sequencer);
    }
    m_clock->Advance(j.baseTick + served * 1000 / m_rate);
}

JackOutput::~JackOutput() {
    Stop();
}

std::size_t JackOutput::Input(void* data, const void** block, std::size_t asked) {
    // The synth keeps its own blocks, whatever share of one is asked for.
    auto* self = static_cast<JackOutput*>(data);
    float* frames = self->m_jack->block.data();
    const std::size_t count = std::min(asked, kBlock);
    fluid_synth_write_float(self->m_synth, static_cast<int>(count), frames, 0, 2, frames, 1, 2);
    *block = frames;
    return count;
}

void JackOutput::Render(float* left, float* right, std::size_t frames) {
    Jack& j = *m_jack;
    if (!j.resampler) {
        fluid_synth_write_float(m_synth, static_cast<int>(frames), left, 0, 1, right, 0, 1);
        return;
    }
    // Interleaved through the resampler, then parted, a piece at a time.
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t piece = std::min(frames - done, kScratch);
        const std::size_t made = soxr_output(j.resampler, j.interleaved.data(), piece);
        if (made == 0) {
            std::fill(left + done, left + frames, 0.0f);
            std::fill(right + done, right + frames, 0.0f);
            return;
        }
        for (std::size_t i = 0; i < made; ++i) {
            left[done + i] = j.interleaved[2 * i];
            right[done + i] = j.interleaved[2 * i + 1];
        }
        done += made;
    }
}

int JackOutput::Process(unsigned int frames, void* data) {
    auto* self = static_cast<JackOutput*>(data);
    Jack& j = *self->m_jack;
    if (j.stopping.load(std::memory_order_acquire)) {
        return 0;
    }
    const std::uint32_t start = jack_last_frame_time(j.client);
    if (j.started && start != j.expected) {
        // Cycles the server gave up: their sound is made and dropped, so that what follows
        // keeps its frames; a little at a time, so that making it up loses no cycle more.
        const auto missed =
            static_cast<std::int64_t>(static_cast<std::int32_t>(start - j.expected));
        if (self->m_hooks.ranDry) {
            self->m_hooks.ranDry();
        }
        if (missed <= 0 || missed > self->m_rate) {
            // The counter went back, or a second and more went by: the server started over,
            // and the stream's frames begin a line of their own from here.
            j.behind = 0;
            j.served = 0;
            if (self->m_hooks.restarted) {
                self->m_hooks.restarted();
            }
        } else {
            j.behind += missed;
            j.served += missed;
        }
    }
    if (self->m_clock) {
        self->KeepTime(j.served);
    }
    j.served += frames;
    if (j.behind > 0) {
        const std::int64_t most = std::max<std::int64_t>(kMostMadeUpPerCycle, frames);
        std::int64_t now = std::min(j.behind, most);
        j.behind -= now;
        while (now > 0) {
            const auto piece = static_cast<std::size_t>(
                std::min<std::int64_t>(now, static_cast<std::int64_t>(kScratch)));
            self->Render(j.scratch.data(), j.scratch.data() + kScratch, piece);
            now -= static_cast<std::int64_t>(piece);
        }
    }
    j.started = true;
    j.expected = start + frames;
    auto* left = static_cast<float*>(jack_port_get_buffer(j.ports[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(j.ports[1], frames));
    // While the client is taken down its ports may have no buffers left.
    if (!left || !right) {
        return 0;
    }
    self->Render(left, right, frames);
    return 0;
}

void JackOutput::Shutdown(void* data) {
    auto* self = static_cast<JackOutput*>(data);
    Jack& j = *self->m_jack;
    if (!j.stopping.load() && !j.said.exchange(true) && self->m_hooks.lost) {
        self->m_hooks.lost("the JACK server shut down");
    }
}

bool JackOutput::Start(std::string* why) {
    Stop();
    const auto fail = [&](const std::string& reason) {
        if (why) {
            *why = reason;
        }
        Stop();
        return false;
    };
    m_jack = std::make_unique<Jack>();
    Jack& j = *m_jack;
    bool noAnswer = false;
    j.client = static_cast<jack_client_t*>(JackWatch::OpenClient("Brevanta synth", &noAnswer));
    if (!j.client) {
        return fail(noAnswer ? JackWatch::NoAnswer() : "no JACK server");
    }
    m_rate = static_cast<int>(jack_get_sample_rate(j.client));
    m_period = static_cast<int>(jack_get_buffer_size(j.client));
    if (m_rate != static_cast<int>(m_synthRate)) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        j.resampler = soxr_create(m_synthRate, m_rate, 2, &error, &io, &quality, &runtime);
        if (!j.resampler || error) {
            return fail(std::string("cannot resample for the JACK server: ") +
                        (error ? error : "no resampler"));
        }
        soxr_set_input_fn(j.resampler, &JackOutput::Input, this, kBlock);
        // The resampler makes its tables on its first output: not in the server's cycle.
        Render(j.scratch.data(), j.scratch.data() + kScratch, kBlock);
    }
    const char* names[2] = {"left", "right"};
    for (std::size_t i = 0; i < 2; ++i) {
        j.ports[i] =
            jack_port_register(j.client, names[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!j.ports[i]) {
            return fail("cannot make the synth's JACK ports");
        }
    }
    jack_set_process_callback(j.client, &JackOutput::Process, this);
    jack_on_shutdown(j.client, &JackOutput::Shutdown, this);
    if (jack_activate(j.client) != 0) {
        return fail("cannot start the synth's JACK client");
    }
    // Heard without wiring: the outputs go to the server's playback ports.
    if (const char** playback = jack_get_ports(j.client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                               JackPortIsPhysical | JackPortIsInput)) {
        for (std::size_t i = 0; i < 2 && playback[i]; ++i) {
            jack_connect(j.client, jack_port_name(j.ports[i]), playback[i]);
        }
        jack_free(playback);
    }
    return true;
}

void JackOutput::Stop() {
    if (!m_jack) {
        return;
    }
    m_jack->stopping = true;
    if (m_jack->client) {
        jack_deactivate(m_jack->client);
    }
    m_jack.reset();
}

}  // namespace brevanta::sound
