#include "Sequencer.h"

#include <algorithm>
#include <cmath>

namespace brevanta {

namespace {

// How often the other program's time and commands are looked at while following: a tempo
// change is taken this soon before a step, never later.
constexpr auto kSyncPoll = std::chrono::milliseconds(2);
// A step named far beyond any pattern's pass is not walked to for ever.
constexpr long long kMaxSkippedSteps = 1 << 20;

}  // namespace

Sequencer::Sequencer(StepClock& clock) : m_ownClock(clock), m_clock(&clock) {}

Sequencer::~Sequencer() {
    Shutdown();
}

void Sequencer::Shutdown() {
    {
        const std::lock_guard state(m_mutex);
        m_quit = true;
        m_running = false;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        // A step waiting for the document's lock must get it to see the end.
        const ViewLock::Yield yield(*m_lock);
        m_thread.join();
    }
}

void Sequencer::Launch(std::function<void()> setup) {
    const std::lock_guard state(m_mutex);
    if (!m_thread.joinable()) {
        m_thread = std::thread([this, setup = std::move(setup)] { ThreadMain(setup); });
    }
}

void Sequencer::WaitLaunched() {
    std::unique_lock state(m_mutex);
    // m_quit ends the wait too, for a Shutdown when no thread was launched.
    m_wake.wait(state, [this] { return m_launched || m_quit; });
}

void Sequencer::TakeOutputClock() {
    StepClock* output = m_followOutput && m_view ? m_view->GetMidiOutput().Clock() : nullptr;
    m_clock = output ? output : &m_ownClock;
    // A step that runs late still sounds at its time while the output's latency hides it.
    m_schedule.SetLead(
        m_view ? std::chrono::duration_cast<Clock::duration>(m_view->GetMidiOutput().Latency())
               : Clock::duration(0));
}

void Sequencer::OutputChanged() {
    {
        const std::lock_guard state(m_mutex);
        const StepClock* before = m_clock;
        TakeOutputClock();
        if (m_clock != before && m_running) {
            // The same step comes next, a period from now on the new clock.
            m_schedule.Restart(m_clock->Now());
        }
    }
    m_wake.notify_all();
}

void Sequencer::Start(int periodMs) {
    {
        const std::lock_guard state(m_mutex);
        TakeOutputClock();
        m_schedule.Start(m_clock->Now(), std::chrono::milliseconds(std::max(1, periodMs)));
        m_running = true;
        m_syncOffset = m_syncStartOffset;
        m_syncStartOffset.reset();
        AlignToSync();
        ++m_generation;
        m_worst = {};
    }
    m_wake.notify_all();
}

void Sequencer::Follow(SyncTime* sync) {
    {
        const std::lock_guard use(m_syncUse);
        const std::lock_guard state(m_mutex);
        m_sync = sync;
        m_syncFollowing = sync != nullptr;
        m_syncOffset.reset();
    }
    m_wake.notify_all();  // a thread waiting for Play looks for commands from now on
}

void Sequencer::SetPeriod(int periodMs) {
    {
        const std::lock_guard state(m_mutex);
        const auto period = std::chrono::milliseconds(std::max(1, periodMs));
        m_schedule.Align(m_schedule.Due(m_schedule.NextStep() - 1) + period, period);
    }
    m_wake.notify_all();
}

bool Sequencer::Following() const {
    const std::lock_guard state(m_mutex);
    return m_syncFollowing;
}

void Sequencer::AlignToSync() {
    if (!m_sync || !m_syncFollowing || !m_running) {
        return;
    }
    const std::optional<SyncLine> line = m_sync->LineOn(*m_clock);
    if (!line || !(line->periodNs > 0.0)) {
        return;
    }
    const long long next = m_schedule.NextStep();
    if (!m_syncOffset) {
        m_syncOffset = std::ceil(line->StepAt(m_clock->Now())) - static_cast<double>(next);
    }
    const double fromLine =
        (static_cast<double>(next) + *m_syncOffset - line->step) * line->periodNs;
    // Never before the line's own time of the step, so that an output that counts frames puts
    // it on the frame it falls on, not the one before.
    const auto due =
        line->time + std::chrono::nanoseconds(static_cast<long long>(std::ceil(fromLine)));
    m_schedule.Align(due, std::chrono::nanoseconds(std::llround(line->periodNs)));
}

void Sequencer::TakeSyncCommands(ViewLock& lock) {
    for (;;) {
        std::optional<SyncCommand> command;
        SyncTime* from = nullptr;
        {
            const std::lock_guard use(m_syncUse);
            {
                const std::lock_guard state(m_mutex);
                from = m_sync;
            }
            if (!from) {
                return;
            }
            command = from->TakeCommand();
        }
        if (!command) {
            return;
        }
        const ViewLock::Hold hold(lock);
        {
            // A command of a time no longer followed is not run.
            const std::lock_guard state(m_mutex);
            if (m_sync != from) {
                return;
            }
        }
        ApplySync(*command);
    }
}

void Sequencer::ApplySync(const SyncCommand& command) {
    switch (command.kind) {
        case SyncCommand::Start: {
            m_view->OnStop();
            {
                const std::lock_guard state(m_mutex);
                m_syncStartOffset = -1.0;  // step 1 on its step 0
            }
            m_view->OnPlay();
            break;
        }
        case SyncCommand::Stop:
            m_view->OnStop();
            break;
        case SyncCommand::Continue: {
            // SPP names quarter steps: play from the first whole step at or after it.
            const double first = std::max(0.0, std::ceil(command.position - 1e-9));
            const bool resume = m_view->IsPaused() && !command.fromPointer;
            if (!resume) {
                m_view->OnStop();
            }
            {
                const std::lock_guard state(m_mutex);
                m_syncStartOffset = first - 1.0;
            }
            m_view->OnPlay();
            if (!resume) {
                m_view->SkipSteps(std::min(static_cast<long long>(first), kMaxSkippedSteps));
            }
            break;
        }
        case SyncCommand::Lost: {
            // The steps run on at the last period where they are.
            const std::lock_guard state(m_mutex);
            m_syncFollowing = false;
            break;
        }
        case SyncCommand::Found: {
            const std::lock_guard state(m_mutex);
            m_syncFollowing = true;
            m_syncOffset.reset();
            break;
        }
    }
}

void Sequencer::Stop() {
    {
        const std::lock_guard state(m_mutex);
        m_running = false;
        ++m_generation;
    }
    m_wake.notify_all();
}

bool Sequencer::Running() const {
    return m_running.load();
}

Sequencer::Clock::time_point Sequencer::NextDue() const {
    const std::lock_guard state(m_mutex);
    return m_schedule.Next();
}

Sequencer::Clock::time_point Sequencer::Now() const {
    const std::lock_guard state(m_mutex);
    return m_clock->Now();
}

long long Sequencer::Dropped() const {
    const std::lock_guard state(m_mutex);
    return m_schedule.Dropped();
}

Sequencer::Delays Sequencer::Worst() const {
    const std::lock_guard state(m_mutex);
    return m_worst;
}

// Call it with the document's lock held and m_mutex free: a step may call Start or Stop, which
// lock that non-recursive mutex.
void Sequencer::RunStep(Tick& tick) {
    CMidiOutput& output = m_view->GetMidiOutput();
    // The step's notes belong to its deadline, however late it runs.
    output.SetStepTime(tick.due);
    tick.outcome = m_view->OnTimer();
    output.SetStepTime({});
    if (m_observer) {
        m_observer(tick);
    }
}

std::optional<Sequencer::Tick> Sequencer::RunNext() {
    const ViewLock::Hold hold(*m_lock);
    std::unique_lock state(m_mutex);
    while (m_running) {
        const Clock::time_point due = m_schedule.Next();
        if (m_clock->Now() < due) {
            m_clock->WaitUntil(state, m_wake, due);
            continue;
        }
        Tick tick;
        tick.due = m_schedule.Take(m_clock->Now());
        tick.step = m_schedule.Step();
        state.unlock();
        RunStep(tick);
        return tick;
    }
    return std::nullopt;
}

void Sequencer::ThreadMain(const std::function<void()>& setup) {
    if (setup) {
        setup();
    }
    ViewLock& lock = *m_lock;
    std::unique_lock state(m_mutex);
    m_launched = true;
    m_wake.notify_all();
    while (!m_quit) {
        if (m_sync) {
            state.unlock();
            TakeSyncCommands(lock);
            state.lock();
            if (m_quit) {
                break;
            }
        }
        if (!m_running) {
            if (m_sync) {
                m_wake.wait_for(state, kSyncPoll);
            } else {
                m_wake.wait(state);
            }
            continue;
        }
        AlignToSync();
        const Clock::time_point due = m_schedule.Next();
        const Clock::time_point woke = m_clock->Now();
        if (woke < due) {
            m_clock->WaitUntil(state, m_wake, m_sync ? std::min(due, woke + kSyncPoll) : due);
            continue;
        }
        // Due. The document's lock comes before this one: let go, take both, and check that
        // no Stop or Start came in between.
        const long long generation = m_generation;
        state.unlock();
        const ViewLock::Hold hold(lock);
        const Clock::time_point locked = m_clock->Now();
        state.lock();
        if (m_generation != generation) {
            continue;
        }
        m_worst.wake = std::max(m_worst.wake, woke - due);
        m_worst.lock = std::max(m_worst.lock, locked - woke);
        // Late by how long this thread woke late, not by how long the lock was busy.
        Tick tick;
        tick.due = m_schedule.Take(woke);
        tick.step = m_schedule.Step();
        state.unlock();
        RunStep(tick);
        state.lock();
    }
}

}  // namespace brevanta
