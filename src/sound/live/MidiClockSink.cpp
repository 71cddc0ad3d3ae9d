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
    if (code != kMidiOpenOk) {
        return code;
    }
    m_ahead = m_target->PlaysAhead();
    const std::lock_guard lock(m_mutex);
    m_quit = false;
    m_running = false;
    m_pending = Pending::None;
    m_stepTime = {};
    m_queue.clear();
    if (!m_ahead) {
        m_thread = std::thread([this] { Run(); });
    }
    return code;
}

void MidiClockSink::Close() {
    bool stop = false;
    {
        std::unique_lock lock(m_mutex);
        if (m_running) {
            // Closed while playing: whoever follows the clock stops with it.
            m_running = false;
            m_queue.clear();
            stop = true;
        } else if (m_thread.joinable()) {
            // The end point's Stop, due when its step is over, still goes out.
            m_wake.wait(lock, [this] {
                return std::none_of(m_queue.begin(), m_queue.end(),
                                    [](const Timed& t) { return t.message == kStop; });
            });
        }
        m_quit = true;
        m_queue.clear();
        m_wake.notify_all();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    const std::lock_guard target(m_targetMutex);
    if (stop) {
        SendLocked({}, kStop);
    }
    m_target->Close();
}

void MidiClockSink::SendLocked(TimePoint at, std::uint32_t message) {
    m_target->StepTime(at);
    m_target->Send(message);
    m_target->StepTime({});
}

void MidiClockSink::Send(std::uint32_t message) {
    const std::lock_guard target(m_targetMutex);
    TimePoint at;
    {
        const std::lock_guard lock(m_mutex);
        at = m_stepTime;
    }
    SendLocked(at, message);
}

void MidiClockSink::StepTime(TimePoint ideal) {
    // The target's lock first, held over the step's first messages: clocks of the step
    // before that are still waiting (a busy clock thread) go out before them, in order.
    std::unique_lock target(m_targetMutex);
    std::vector<Timed> now;
    {
        const std::lock_guard lock(m_mutex);
        m_stepTime = ideal;
        if (ideal == TimePoint{} || (!m_running && m_pending == Pending::None)) {
            return;
        }
        while (!m_queue.empty() && m_queue.front().at <= ideal) {
            now.push_back(m_queue.front());
            m_queue.erase(m_queue.begin());
        }
        if (m_pending == Pending::Start) {
            m_steps = 0;
            now.push_back({ideal, kStart});
        } else if (m_pending == Pending::Continue) {
            const long long position = std::min(m_steps * kSixteenthsPerStep, kLastSongPosition);
            now.push_back({ideal, kSongPosition | static_cast<std::uint32_t>(position & 0x7F) << 8 |
                                      static_cast<std::uint32_t>(position >> 7) << 16});
            now.push_back({ideal, kContinue});
        }
        m_pending = Pending::None;
        m_running = true;
        ++m_steps;
        // Whole nanoseconds from the step's own time: no error adds up over the step.
        const int count = m_ahead ? kClocksPerStep : 1;
        for (int k = 0; k < count; ++k) {
            now.push_back({ideal + m_period * k / kClocksPerStep, kClock});
        }
    }
    for (const Timed& timed : now) {
        SendLocked(timed.at, timed.message);
    }
    target.unlock();
    if (m_ahead) {
        return;
    }
    const std::lock_guard lock(m_mutex);
    if (!m_running) {
        return;  // stopped meanwhile
    }
    for (int k = 1; k < kClocksPerStep; ++k) {
        m_queue.push_back({ideal + m_period * k / kClocksPerStep, kClock});
    }
    std::stable_sort(m_queue.begin(), m_queue.end(),
                     [](const Timed& a, const Timed& b) { return a.at < b.at; });
    m_wake.notify_all();
}

void MidiClockSink::Transport(MidiTransport what, std::chrono::microseconds stepPeriod) {
    {
        const std::lock_guard target(m_targetMutex);
        m_target->Transport(what, stepPeriod);
    }
    std::unique_lock lock(m_mutex);
    m_period = stepPeriod;
    if (what != MidiTransport::Stop) {
        m_queue.clear();
        m_pending = what == MidiTransport::Start ? Pending::Start : Pending::Continue;
        return;
    }
    m_pending = Pending::None;
    if (!m_running) {
        return;
    }
    m_running = false;
    if (m_stepTime != TimePoint{}) {
        // Inside a step (the end point): the step keeps its clocks, and Stop ends it.
        const TimePoint end = m_stepTime + m_period;
        if (!m_ahead) {
            m_queue.push_back({end, kStop});
            m_wake.notify_all();
            return;
        }
        lock.unlock();
        const std::lock_guard target(m_targetMutex);
        SendLocked(end, kStop);
        return;
    }
    // Between steps (Stop, Pause): at once, and the step's clocks still to come are dropped.
    m_queue.clear();
    lock.unlock();
    const std::lock_guard target(m_targetMutex);
    SendLocked({}, kStop);
}

void MidiClockSink::Run() {
    RaiseStepThread();
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (m_queue.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const Timed next = m_queue.front();
        if (std::chrono::steady_clock::now() < next.at) {
            m_wake.wait_until(lock, next.at);  // woken early when the queue changes
            continue;
        }
        // Taken and sent under the target's lock, so that a step's own messages cannot come
        // between (the target's lock first, as everywhere).
        lock.unlock();
        {
            const std::lock_guard target(m_targetMutex);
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
        m_wake.notify_all();  // Close may wait for the end point's Stop
    }
}

}  // namespace brevanta::sound
