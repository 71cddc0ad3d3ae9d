#include "MidiClockSink.h"

#include <algorithm>

#include "ThreadPriority.h"

namespace brevanta::sound {

namespace {

constexpr std::uint32_t kClock = 0xF8;
constexpr std::uint32_t kStart = 0xFA;
constexpr std::uint32_t kContinue = 0xFB;
constexpr std::uint32_t kStop = 0xFC;
constexpr std::uint32_t kSongPosition = 0xF2;
// A step is a beat: four of the song position's sixteenth notes.
constexpr long long kSixteenthsPerStep = 4;
constexpr long long kLastSongPosition = 0x3FFF;

}  // namespace

MidiClockSink::MidiClockSink(std::unique_ptr<MidiSink> target) : m_target(std::move(target)) {}

MidiClockSink::~MidiClockSink() {
    Close();
}

int MidiClockSink::Open() {
    Close();
    const int code = m_target->Open();
    if (code == kMidiOpenOk) {
        std::lock_guard lock(m_mutex);
        m_stop = false;
        m_running = false;
        m_pending = Pending::None;
        m_thread = std::thread([this] { Run(); });
    }
    return code;
}

void MidiClockSink::Close() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_queue.clear();
        m_wake.notify_all();
    }
    if (m_thread.joinable()) {
        m_thread.join();
        m_target->Close();
    }
}

std::string MidiClockSink::Failure() const {
    return m_target->Failure();
}

std::string MidiClockSink::Status() const {
    const std::string target = m_target->Status();
    return m_thread.joinable() ? target + ", with MIDI clock" : target;
}

void MidiClockSink::SendAt(TimePoint at, std::uint32_t message) {
    std::lock_guard lock(m_targetMutex);
    SendLocked(at, message);
}

void MidiClockSink::SendLocked(TimePoint at, std::uint32_t message) {
    m_target->StepTime(at);
    m_target->Send(message);
    m_target->StepTime({});
}

void MidiClockSink::Send(std::uint32_t message) {
    TimePoint at;
    {
        std::lock_guard lock(m_mutex);
        at = m_stepTime;
    }
    SendAt(at, message);
}

void MidiClockSink::StepTime(TimePoint ideal) {
    // The target's lock first, held to the end of the step's first messages: clocks of the
    // step before that are still waiting (a busy clock thread) go out before them, in order.
    std::unique_lock target(m_targetMutex);
    std::vector<std::uint32_t> now;
    {
        std::lock_guard lock(m_mutex);
        m_stepTime = ideal;
        if (ideal == TimePoint{} || (!m_running && m_pending == Pending::None)) {
            return;
        }
        while (!m_queue.empty() && m_queue.front().at <= ideal) {
            now.push_back(m_queue.front().message);
            m_queue.erase(m_queue.begin());
        }
        if (m_pending == Pending::Start) {
            m_steps = 0;
            now.push_back(kStart);
        } else if (m_pending == Pending::Continue) {
            const long long position = std::min(m_steps * kSixteenthsPerStep, kLastSongPosition);
            now.push_back(kSongPosition | static_cast<std::uint32_t>(position & 0x7F) << 8 |
                          static_cast<std::uint32_t>(position >> 7) << 16);
            now.push_back(kContinue);
        }
        m_pending = Pending::None;
        m_running = true;
        ++m_steps;
        now.push_back(kClock);
    }
    // Start (or Continue) and the first clock before the step's notes, on this thread, and
    // before the clock's thread may send the step's others.
    for (std::uint32_t message : now) {
        SendLocked(ideal, message);
    }
    target.unlock();
    std::lock_guard lock(m_mutex);
    if (!m_running) {
        return;  // stopped meanwhile
    }
    // The step's other clocks, evenly over it; whole nanoseconds, so no error adds up.
    const auto period = std::chrono::duration_cast<std::chrono::nanoseconds>(m_period);
    for (int k = 1; k < kClocksPerStep; ++k) {
        m_queue.push_back({ideal + period * k / kClocksPerStep, kClock});
    }
    std::stable_sort(m_queue.begin(), m_queue.end(),
                     [](const Timed& a, const Timed& b) { return a.at < b.at; });
    m_wake.notify_all();
}

void MidiClockSink::Transport(MidiTransport what, std::chrono::microseconds stepPeriod) {
    std::unique_lock lock(m_mutex);
    m_period = stepPeriod;
    switch (what) {
        case MidiTransport::Start:
            m_queue.clear();
            m_pending = Pending::Start;
            return;
        case MidiTransport::Continue:
            m_queue.clear();
            m_pending = Pending::Continue;
            return;
        case MidiTransport::Stop:
            break;
    }
    m_pending = Pending::None;
    if (!m_running) {
        return;
    }
    m_running = false;
    if (m_stepTime != TimePoint{}) {
        // The end point: its step keeps its clocks, and Stop ends it.
        m_queue.push_back(
            {m_stepTime + std::chrono::duration_cast<std::chrono::nanoseconds>(m_period), kStop});
        m_wake.notify_all();
        return;
    }
    m_queue.clear();
    lock.unlock();
    SendAt({}, kStop);
}

void MidiClockSink::Drain() {
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_queue.empty() || m_stop; });
    }
    std::lock_guard lock(m_targetMutex);
    m_target->Drain();
}

void MidiClockSink::Run() {
    const StepThreadPriority priority;
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (m_queue.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const Timed next = m_queue.front();
        if (std::chrono::steady_clock::now() < next.at) {
            // Woken early when the queue changes.
            m_wake.wait_until(lock, next.at);
            continue;
        }
        // Taken and sent under the target's lock, so that a step's own messages cannot come
        // between (the target's lock first, as everywhere).
        lock.unlock();
        {
            std::lock_guard target(m_targetMutex);
            lock.lock();
            if (m_queue.empty() || m_queue.front().at != next.at ||
                m_queue.front().message != next.message) {
                continue;  // the step took it, or Stop cleared the queue
            }
            m_queue.erase(m_queue.begin());
            lock.unlock();
            SendLocked(next.at, next.message);
        }
        lock.lock();
        if (m_queue.empty()) {
            m_wake.notify_all();  // Drain
        }
    }
}

}  // namespace brevanta::sound
