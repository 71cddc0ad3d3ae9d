#include "ServerCapture.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace brevanta::testbed {

namespace {

constexpr std::size_t kMidiRoom = 1 << 16;
// JACK runs periods of at least this many frames.
constexpr std::size_t kLeastPeriod = 16;
constexpr std::size_t kChunk = 256;  // frames a recording reads at a time
// The longest run of cycles the server may run without the JACK capture, laid out as such.
constexpr std::int64_t kMaxGapSeconds = 10;

std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::chrono::steady_clock::time_point FromNs(double ns) {
    return std::chrono::steady_clock::time_point(
        std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(ns))));
}

// Where a recording's sample at this index lay on the steady clock, from its reads: on the
// source's fitted clock, near the sample.
std::chrono::steady_clock::time_point PlaceSample(const std::vector<CaptureRead>& reads, int rate,
                                                  std::int64_t index);

}  // namespace

JackCapture::JackCapture(double maxSeconds) : m_maxSeconds(maxSeconds) {}

JackCapture::~JackCapture() {
    Close();
}

bool JackCapture::Open(std::string* error) {
    m_name = "brevanta-capture-" + std::to_string(getpid());
    jack_status_t status{};
    m_client = jack_client_open(m_name.c_str(), JackNoStartServer, &status);
    if (!m_client) {
        if (error) {
            *error = "cannot open a JACK client (status " + std::to_string(status) + ")";
        }
        return false;
    }
    m_name = jack_get_client_name(m_client);
    m_rate = static_cast<int>(jack_get_sample_rate(m_client));
    m_period = static_cast<int>(jack_get_buffer_size(m_client));
    m_audio.assign(static_cast<std::size_t>(m_maxSeconds * m_rate), 0.0f);
    m_periods.assign(m_audio.size() / kLeastPeriod + 1, CaptureRead{});
    m_periodFrames.assign(m_periods.size(), 0);
    m_midi.assign(kMidiRoom, MidiSlot{});
    m_audioIn =
        jack_port_register(m_client, "audio_in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    m_midiIn = jack_port_register(m_client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(m_client, &JackCapture::Process, this);
    jack_set_xrun_callback(
        m_client,
        [](void* data) {
            ++static_cast<JackCapture*>(data)->m_xruns;
            return 0;
        },
        this);
    if (!m_audioIn || !m_midiIn || jack_activate(m_client) != 0) {
        if (error) {
            *error = "cannot start the JACK capture client";
        }
        Close();
        return false;
    }
    return true;
}

void JackCapture::Close() {
    if (m_client) {
        jack_deactivate(m_client);
        jack_client_close(m_client);
        m_client = nullptr;
    }
}

std::string JackCapture::MidiPortName() const {
    return m_name + ":midi_in";
}

bool JackCapture::ConnectAudioFrom(const std::string& clientPrefix, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        const char** ports = jack_get_ports(m_client, ("^" + clientPrefix).c_str(),
                                            JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        // A port that has just come may belong to a client not yet active: tried again.
        if (ports && ports[0] && jack_connect(m_client, ports[0], jack_port_name(m_audioIn)) == 0) {
            jack_free(ports);
            return true;
        }
        if (ports) {
            jack_free(ports);
        }
        usleep(20000);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool JackCapture::HasAudioFrom(const std::string& clientPrefix) const {
    const char** ports = jack_get_ports(m_client, ("^" + clientPrefix).c_str(),
                                        JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    const bool there = ports && ports[0];
    if (ports) {
        jack_free(ports);
    }
    return there;
}

int JackCapture::Process(std::uint32_t frames, void* data) {
    auto* self = static_cast<JackCapture*>(data);
    const std::int64_t start = jack_last_frame_time(self->m_client);
    const std::size_t missed = self->m_missedCount.load(std::memory_order_relaxed);
    if (self->m_nextFrame >= 0 && start != self->m_nextFrame && missed < self->m_missed.size()) {
        self->m_missed[missed] = self->m_nextFrame;
        self->m_missedCount.store(missed + 1, std::memory_order_release);
    }
    // In a row: each period's cycle begun within a period of its own start.
    const auto cycleStart = static_cast<std::int64_t>(
        jack_frames_to_time(self->m_client, static_cast<jack_nframes_t>(start)));
    const auto late = static_cast<std::int64_t>(jack_get_time()) - cycleStart;
    const bool inTime = late < 1000000LL * frames / std::max(1, self->m_rate);
    self->m_steadyCycles.store(
        start == self->m_nextFrame && inTime ? self->m_steadyCycles.load() + 1 : 0);
    self->m_nextFrame = start + frames;
    auto* audio = static_cast<float*>(jack_port_get_buffer(self->m_audioIn, frames));
    std::size_t count = self->m_audioCount.load(std::memory_order_relaxed);
    // When the server ran this period, which it does once the period's first frame is there:
    // the frames' clock is fitted below these bounds, as for PulseCapture's reads. A server's
    // frames need not keep the steady clock's time (a dummy driver that sleeps a period's
    // length in whole microseconds gains on it).
    const std::size_t periods = self->m_periodCount.load(std::memory_order_relaxed);
    if (periods < self->m_periods.size() && count < self->m_audio.size()) {
        self->m_periods[periods] = {static_cast<std::int64_t>(count), SteadyNs()};
        self->m_periodFrames[periods] = start;
        self->m_periodCount.store(periods + 1, std::memory_order_release);
    }
    if (self->m_firstFrame.load(std::memory_order_relaxed) < 0) {
        self->m_firstFrame.store(start, std::memory_order_release);
    }
    const std::size_t room = std::min<std::size_t>(frames, self->m_audio.size() - count);
    std::copy(audio, audio + room, self->m_audio.begin() + static_cast<std::ptrdiff_t>(count));
    self->m_audioCount.store(count + room, std::memory_order_release);

    void* midi = jack_port_get_buffer(self->m_midiIn, frames);
    const std::uint32_t events = jack_midi_get_event_count(midi);
    std::size_t midiCount = self->m_midiCount.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < events && midiCount < self->m_midi.size(); ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, midi, i) != 0) {
            continue;
        }
        MidiSlot& slot = self->m_midi[midiCount++];
        slot.frame = start + event.time;
        slot.size = static_cast<std::uint8_t>(std::min<std::size_t>(event.size, 3));
        std::memcpy(slot.bytes, event.buffer, slot.size);
    }
    self->m_midiCount.store(midiCount, std::memory_order_release);
    return 0;
}

std::vector<CapturedMidi> JackCapture::Midi() const {
    std::vector<CapturedMidi> events;
    const std::size_t count = m_midiCount.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
        const MidiSlot& slot = m_midi[i];
        events.push_back({slot.frame, {slot.bytes, slot.bytes + slot.size}});
    }
    return events;
}

bool JackCapture::WaitForSteadyCycles(int periods, int timeoutMs) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_steadyCycles.load() < periods) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::int64_t> JackCapture::MissedCycles() const {
    const std::size_t count = m_missedCount.load(std::memory_order_acquire);
    return {m_missed.begin(), m_missed.begin() + static_cast<std::ptrdiff_t>(count)};
}

SourceClock JackCapture::Clock() const {
    const std::size_t periods = m_periodCount.load(std::memory_order_acquire);
    return FitSourceClock(
        {m_periods.begin(), m_periods.begin() + static_cast<std::ptrdiff_t>(periods)}, m_rate);
}

std::chrono::steady_clock::time_point JackCapture::SampleTime(std::int64_t index) const {
    const std::size_t periods = m_periodCount.load(std::memory_order_acquire);
    if (periods == 0 || m_rate <= 0) {
        return {};
    }
    return PlaceSample(
        {m_periods.begin(), m_periods.begin() + static_cast<std::ptrdiff_t>(periods)}, m_rate,
        index);
}

std::vector<float> JackCapture::Audio(std::int64_t* firstFrame) const {
    const std::size_t count = m_audioCount.load(std::memory_order_acquire);
    if (firstFrame) {
        *firstFrame = m_firstFrame.load();
    }
    return {m_audio.begin(), m_audio.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::vector<float> JackCapture::FrameAudio(
    std::int64_t* firstFrame,
    std::vector<std::pair<std::int64_t, std::int64_t>>* unrecorded) const {
    const std::size_t periods = m_periodCount.load(std::memory_order_acquire);
    const std::size_t count = m_audioCount.load(std::memory_order_acquire);
    std::vector<float> audio;
    if (unrecorded) {
        unrecorded->clear();
    }
    if (firstFrame) {
        *firstFrame = periods > 0 ? m_periodFrames[0] : 0;
    }
    if (periods == 0) {
        return audio;
    }
    std::int64_t at = 0;
    for (std::size_t p = 0; p < periods; ++p) {
        const auto from = static_cast<std::size_t>(m_periods[p].frames);
        const std::size_t to =
            p + 1 < periods ? static_cast<std::size_t>(m_periods[p + 1].frames) : count;
        // JACK's frame time is 32 bits: counted on from the period before, it wraps over, and
        // a step back shows as a leap of nearly 2^32 frames.
        if (p > 0) {
            at += static_cast<std::uint32_t>(m_periodFrames[p] - m_periodFrames[p - 1]);
        }
        if (at < static_cast<std::int64_t>(audio.size())) {
            continue;  // a server whose frame counter went back: not laid out
        }
        // A counter that leaps on or steps back (JACK 1's dummy driver restarting its cycles)
        // would make the gap gigabytes of silence: what follows is not laid out.
        if (at - static_cast<std::int64_t>(audio.size()) > kMaxGapSeconds * m_rate) {
            if (unrecorded) {
                unrecorded->emplace_back(static_cast<std::int64_t>(audio.size()),
                                         std::numeric_limits<std::int64_t>::max());
            }
            break;
        }
        if (at > static_cast<std::int64_t>(audio.size()) && unrecorded) {
            unrecorded->emplace_back(static_cast<std::int64_t>(audio.size()), at);
        }
        audio.resize(static_cast<std::size_t>(at), 0.0f);
        audio.insert(audio.end(), m_audio.begin() + static_cast<std::ptrdiff_t>(from),
                     m_audio.begin() + static_cast<std::ptrdiff_t>(std::max(from, to)));
    }
    return audio;
}

PulseCapture::~PulseCapture() {
    Close();
}

bool PulseCapture::Open(const std::string& source, int rate, std::string* error) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(rate), 1};
    // Small fragments: the recording keeps up with the sink as it plays.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(rate / 200 * sizeof(float));
    int code = 0;
    m_stream = pa_simple_new(nullptr, "brevanta-capture", PA_STREAM_RECORD, source.c_str(),
                             "capture", &spec, nullptr, &attributes, &code);
    if (!m_stream) {
        if (error) {
            *error = std::string("cannot record ") + source + ": " + pa_strerror(code);
        }
        return false;
    }
    m_audio.assign(static_cast<std::size_t>(rate) * 180, 0.0f);
    m_reads.assign(m_audio.size() / kChunk + 1, CaptureRead{});
    m_readCount = 0;
    m_rate = rate;
    m_stop = false;
    m_thread = std::thread([this] {
        std::int64_t frames = 0;
        while (!m_stop.load()) {
            const std::size_t count = m_count.load(std::memory_order_relaxed);
            float chunk[kChunk];
            int readError = 0;
            if (pa_simple_read(m_stream, chunk, sizeof chunk, &readError) != 0) {
                break;
            }
            const std::int64_t now = SteadyNs();
            frames += static_cast<std::int64_t>(kChunk);
            const std::size_t room = std::min(kChunk, m_audio.size() - count);
            std::copy(chunk, chunk + room, m_audio.begin() + static_cast<std::ptrdiff_t>(count));
            m_count.store(count + room, std::memory_order_release);
            const std::size_t reads = m_readCount.load(std::memory_order_relaxed);
            if (reads < m_reads.size()) {
                m_reads[reads] = {frames, now};
                m_readCount.store(reads + 1, std::memory_order_release);
            }
        }
    });
    return true;
}

void PulseCapture::Close() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_stream) {
        pa_simple_free(m_stream);
        m_stream = nullptr;
    }
}

SourceClock PulseCapture::Clock() const {
    const std::size_t reads = m_readCount.load(std::memory_order_acquire);
    return FitSourceClock({m_reads.begin(), m_reads.begin() + static_cast<std::ptrdiff_t>(reads)},
                          m_rate);
}

std::chrono::steady_clock::time_point PulseCapture::SampleTime(std::int64_t index) const {
    if (m_rate <= 0 || m_readCount.load() == 0) {
        return {};
    }
    const std::size_t reads = m_readCount.load(std::memory_order_acquire);
    return PlaceSample({m_reads.begin(), m_reads.begin() + static_cast<std::ptrdiff_t>(reads)},
                       m_rate, index);
}

namespace {

// A loss: the floor of the reads' bounds (the lowest: a read can come late but never early)
// steps up by more than this between the half second before a read and the half second after.
constexpr double kLossNs = 1e6;
constexpr int kWindowsPerSecond = 2;
// Reads this close after a loss are not trusted to show the floor after it: a stalled reader
// returns several reads late at once.
constexpr int kSettleFrames = 1024;

// The reads [begin, end) that the recording took without a loss in between.
struct Stretch {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The read's bound on the time of the recording's first frame, frames this long.
double Bound(const CaptureRead& read, double frameNs) {
    return static_cast<double>(read.steadyNs) - frameNs * static_cast<double>(read.frames);
}

std::vector<Stretch> Stretches(const std::vector<CaptureRead>& reads, int rate) {
    std::vector<Stretch> stretches;
    if (reads.empty()) {
        return stretches;
    }
    const double frameNs = 1e9 / std::max(1, rate);
    const std::int64_t window = std::max(1, rate / kWindowsPerSecond);
    constexpr double kNone = std::numeric_limits<double>::max();
    // The lowest bound among the reads [from, to) whose frames lie within [lo, hi).
    auto lowest = [&](std::size_t from, std::size_t to, std::int64_t lo, std::int64_t hi) {
        double low = kNone;
        for (std::size_t i = from; i < to; ++i) {
            if (reads[i].frames >= lo && reads[i].frames < hi) {
                low = std::min(low, Bound(reads[i], frameNs));
            }
        }
        return low;
    };
    // The first read after a window's span from this one.
    auto past = [&](std::size_t i, std::int64_t span) {
        std::size_t j = i;
        while (j < reads.size() && reads[j].frames < reads[i].frames + span) {
            ++j;
        }
        return j;
    };
    Stretch current;
    std::size_t back = 0;  // the first read of the current stretch within a window before
    for (std::size_t i = 1; i < reads.size(); ++i) {
        const std::int64_t at = reads[i].frames;
        const std::size_t end = past(i, window);
        back = std::max(back, current.begin);
        while (reads[back].frames < at - window) {
            ++back;
        }
        const double before = lowest(back, i, at - window, at);
        const double after = lowest(i, end, at, at + window);
        if (before == kNone || after == kNone || after - before <= kLossNs) {
            continue;
        }
        // The loss lies at or after this read. Reads that came late just before it lie nearer
        // the floor before it than the one a little after it.
        const double later = lowest(i, end, at + kSettleFrames, at + window);
        const double middle = (before + (later == kNone ? after : later)) / 2;
        std::size_t first = i;
        while (first < end && Bound(reads[first], frameNs) < middle) {
            ++first;
        }
        if (first >= end) {
            continue;
        }
        current.end = first;
        stretches.push_back(current);
        current = {first, reads.size()};
        i = first;
    }
    current.end = reads.size();
    stretches.push_back(current);
    return stretches;
}

// The lowest bound, frames this long, among the stretch's reads within a second of the frame.
double FloorNear(const std::vector<CaptureRead>& reads, const Stretch& stretch, std::int64_t frame,
                 int rate, double frameNs) {
    double low = std::numeric_limits<double>::max();
    for (std::size_t i = stretch.begin; i < stretch.end; ++i) {
        if (std::llabs(reads[i].frames - frame) <= rate) {
            low = std::min(low, Bound(reads[i], frameNs));
        }
    }
    return low;
}

// The floor near the frame within the stretch of the first read to hold it.
double FirstNsWithin(const std::vector<CaptureRead>& reads, const std::vector<Stretch>& stretches,
                     const SourceClock& clock, std::int64_t frame, int rate) {
    const auto holder = std::find_if(stretches.begin(), stretches.end(), [&](const Stretch& s) {
        return reads[s.end - 1].frames >= frame;
    });
    const Stretch within =
        holder == stretches.end() ? (stretches.empty() ? Stretch{} : stretches.back()) : *holder;
    const double first = FloorNear(reads, within, frame, rate, clock.frameNs);
    return first == std::numeric_limits<double>::max() ? clock.firstNs : first;
}

SourceClock FitClock(const std::vector<CaptureRead>& reads, const std::vector<Stretch>& stretches,
                     int rate) {
    SourceClock clock;
    const double nominalNs = 1e9 / std::max(1, rate);
    clock.frameNs = nominalNs;
    if (reads.empty()) {
        return clock;
    }
    // The read whose bound on the first frame's time, at the nominal rate, is the earliest
    // among those of a stretch that end within [from, to).
    auto earliest = [&](const Stretch& s, std::int64_t from, std::int64_t to) {
        std::size_t best = reads.size();
        double bestNs = std::numeric_limits<double>::max();
        for (std::size_t i = s.begin; i < s.end; ++i) {
            const double bound = Bound(reads[i], nominalNs);
            if (reads[i].frames >= from && reads[i].frames < to && bound < bestNs) {
                best = i;
                bestNs = bound;
            }
        }
        return best;
    };
    // Each long stretch's rate, weighed by its length.
    double weighedNs = 0.0;
    double weight = 0.0;
    for (const Stretch& s : stretches) {
        const std::int64_t from = s.begin > 0 ? reads[s.begin - 1].frames : 0;
        const std::int64_t to = reads[s.end - 1].frames;
        const std::int64_t length = to - from;
        if (length < 2LL * rate) {
            continue;
        }
        const std::size_t first = earliest(s, from, from + length / 4);
        const std::size_t last = earliest(s, to - length / 4, to + 1);
        if (first < reads.size() && last < reads.size() &&
            reads[last].frames > reads[first].frames) {
            const auto span = static_cast<double>(reads[last].frames - reads[first].frames);
            weighedNs += static_cast<double>(reads[last].steadyNs - reads[first].steadyNs);
            weight += span;
        }
    }
    if (weight > 0) {
        clock.frameNs = weighedNs / weight;
    }
    // Each loss: how far the floor steps up at the fitted rate, from the second before it to
    // the second after.
    for (std::size_t k = 1; k < stretches.size(); ++k) {
        const std::int64_t at = reads[stretches[k].begin].frames;
        ++clock.losses;
        clock.lostNs += FloorNear(reads, stretches[k], at, rate, clock.frameNs) -
                        FloorNear(reads, stretches[k - 1], at, rate, clock.frameNs);
    }
    // The line at that rate that lies below every bound of the first stretch.
    clock.firstNs = std::numeric_limits<double>::max();
    for (std::size_t i = stretches.front().begin; i < stretches.front().end; ++i) {
        clock.firstNs = std::min(clock.firstNs, Bound(reads[i], clock.frameNs));
    }
    return clock;
}

std::chrono::steady_clock::time_point PlaceSample(const std::vector<CaptureRead>& reads, int rate,
                                                  std::int64_t index) {
    const std::vector<Stretch> stretches = Stretches(reads, rate);
    const SourceClock clock = FitClock(reads, stretches, rate);
    return FromNs(FirstNsWithin(reads, stretches, clock, index, rate) +
                  clock.frameNs * static_cast<double>(index));
}

}  // namespace

double LocalFirstNs(const std::vector<CaptureRead>& reads, const SourceClock& clock,
                    std::int64_t frame, int rate) {
    return FirstNsWithin(reads, Stretches(reads, rate), clock, frame, rate);
}

SourceClock FitSourceClock(const std::vector<CaptureRead>& reads, int rate) {
    return FitClock(reads, Stretches(reads, rate), rate);
}

std::vector<float> PulseCapture::Audio() const {
    const std::size_t count = m_count.load(std::memory_order_acquire);
    return {m_audio.begin(), m_audio.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::vector<std::int64_t> FindOnsets(const std::vector<float>& audio, float threshold,
                                     int gapFrames) {
    std::vector<std::int64_t> onsets;
    std::int64_t lastLoud = -gapFrames - 1;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        if (std::fabs(audio[i]) < threshold) {
            continue;
        }
        const auto at = static_cast<std::int64_t>(i);
        if (at - lastLoud > gapFrames) {
            onsets.push_back(at);
        }
        lastLoud = at;
    }
    return onsets;
}

std::vector<std::int64_t> MidiFrames(const std::vector<CapturedMidi>& events, std::uint8_t status) {
    std::vector<std::int64_t> frames;
    for (const CapturedMidi& event : events) {
        if (!event.bytes.empty() && event.bytes[0] == status) {
            frames.push_back(event.frame);
        }
    }
    return frames;
}

std::vector<double> GridErrors(const std::vector<std::int64_t>& times, double stepFrames) {
    std::vector<double> errors;
    if (times.empty()) {
        return errors;
    }
    for (std::int64_t time : times) {
        const double offset = static_cast<double>(time - times.front());
        errors.push_back(offset - std::round(offset / stepFrames) * stepFrames);
    }
    return errors;
}

std::vector<double> FittedGridErrors(const std::vector<std::int64_t>& times, double stepFrames,
                                     double* fittedStep) {
    std::vector<double> errors;
    if (times.empty()) {
        return errors;
    }
    std::vector<double> steps;
    double sx = 0;
    double sy = 0;
    double sxx = 0;
    double sxy = 0;
    for (std::int64_t time : times) {
        const double y = static_cast<double>(time - times.front());
        const double x = std::round(y / stepFrames);
        steps.push_back(x);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double n = static_cast<double>(times.size());
    const double spread = n * sxx - sx * sx;
    const double slope = spread > 0 ? (n * sxy - sx * sy) / spread : stepFrames;
    const double intercept = (sy - slope * sx) / n;
    for (std::size_t i = 0; i < times.size(); ++i) {
        errors.push_back(static_cast<double>(times[i] - times.front()) -
                         (intercept + slope * steps[i]));
    }
    if (fittedStep) {
        *fittedStep = slope;
    }
    return errors;
}

bool WaitForJackConnection(const std::string& port, std::chrono::seconds limit) {
    jack_client_t* client = jack_client_open("testbed-watch", JackNoStartServer, nullptr);
    if (!client) {
        return false;
    }
    bool connected = false;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!connected && std::chrono::steady_clock::now() < until) {
        if (const jack_port_t* p = jack_port_by_name(client, port.c_str())) {
            if (const char** to = jack_port_get_all_connections(client, p)) {
                connected = to[0] != nullptr;
                jack_free(to);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    jack_client_close(client);
    return connected;
}

}  // namespace brevanta::testbed
