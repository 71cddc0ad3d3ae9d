#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "BrevantaView.h"
#include "StepClock.h"
#include "StepSchedule.h"
#include "SyncTime.h"

namespace brevanta {

// Drives playback: it is the view's step timer (a host hands StartStepTimer and StopStepTimer
// to Start and Stop) and runs each step of the view at its deadline on a clock, with the
// sink told when the step was due. It runs the steps either on the caller's thread, one
// RunNext at a time (`steps` and offline rendering on a virtual clock), or, once Launched,
// on a thread of its own under the document's lock (live playback on the real clock).
class Sequencer {
  public:
    using Clock = StepClock::Clock;

    struct Tick {
        long long step = 0;  // 1 for the first step after Start
        Clock::time_point due{};
        StepOutcome outcome;
    };
    // Called on the stepping thread right after each step, the lock still held.
    using StepObserver = std::function<void(const Tick&)>;

    explicit Sequencer(StepClock& clock);
    ~Sequencer();
    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

    // The view whose steps run; before the first Start.
    void Attach(CBrevantaView& view) {
        m_view = &view;
        m_lock = &view.GetDocument().Lock();
    }
    void SetObserver(StepObserver observer) { m_observer = std::move(observer); }
    // Live playback: where the view's output keeps time itself, its clock is the one the
    // steps go by, taken at each Start and at OutputChanged; else the clock given.
    void FollowOutput() { m_followOutput = true; }
    // Live playback follows another program's time: each step falls on its step of the
    // line, and its commands run the view's Play, Stop and Pause. Before or after Launch,
    // and again to follow another (null: none); once this returns, the time given before is
    // no longer used and may go.
    void Follow(SyncTime* sync);
    // The running steps go on at this period from the next one, due a period after the last
    // (following nothing: a sync turned off returns to the pattern's tempo).
    void SetPeriod(int periodMs);
    // Whether the steps follow that time now (not after it was lost).
    bool Following() const;
    // The view's output was opened anew (its lock held): the steps go by its clock from now.
    void OutputChanged();
    // Steps from now on run on a thread of their own, started now; setup runs first on that
    // thread (it asks for a real-time priority, say), so that it does not hold the first step
    // up. After Launch, WaitLaunched returns once setup is done.
    void Launch(std::function<void()> setup = {});
    void WaitLaunched();

    // The step timer. Start restarts the schedule (step 1 is due one period from now); after
    // Stop returns no step begins. Either may come from a step itself.
    void Start(int periodMs);
    void Stop();
    bool Running() const;
    // When the next step is due.
    Clock::time_point NextDue() const;
    // The time the steps go by now.
    Clock::time_point Now() const;
    // Steps dropped since the last Start because the stepping thread came a period late.
    long long Dropped() const;
    // The worst delays of the stepping thread since the last Start: how late it woke for a
    // step, and how long it then waited for the document's lock (which only delays a step).
    struct Delays {
        Clock::duration wake{};
        Clock::duration lock{};
    };
    Delays Worst() const;

    // On the caller's thread: waits for the next step's deadline and runs it; nothing once
    // the timer is stopped.
    std::optional<Tick> RunNext();

    // Stops and ends the stepping thread; before the view goes. The destructor does it too.
    void Shutdown();

  private:
    void ThreadMain(const std::function<void()>& setup);
    // The clock the steps go by now; under m_mutex, the document's lock held.
    void TakeOutputClock();
    void RunStep(Tick& tick);
    // Under m_mutex: the next step's deadline from the other program's line.
    void AlignToSync();
    // The document's lock held, m_mutex not: the other program's commands.
    void TakeSyncCommands(ViewLock& lock);
    void ApplySync(const SyncCommand& command);

    StepClock& m_ownClock;
    bool m_followOutput = false;
    CBrevantaView* m_view = nullptr;
    ViewLock* m_lock = nullptr;
    StepObserver m_observer;

    // Guards what follows. Lock order: the document's lock first, then this.
    mutable std::mutex m_mutex;
    // Held while the stepping thread asks the other program's time for commands, so that
    // Follow can take it away; taken before m_mutex, never with the document's lock.
    std::mutex m_syncUse;
    std::condition_variable m_wake;
    StepSchedule m_schedule;
    // Also read without the mutex, so that asking does not hold a step up.
    std::atomic<bool> m_running{false};
    bool m_quit = false;
    bool m_launched = false;     // the thread's setup is done
    long long m_generation = 0;  // counts Starts and Stops
    Delays m_worst;
    StepClock* m_clock;  // m_ownClock or the output's
    SyncTime* m_sync = nullptr;
    bool m_syncFollowing = false;
    // The other program's step of the sequencer's step k is k + offset; none until placed
    // (the next step on its next whole step).
    std::optional<double> m_syncOffset;
    std::optional<double> m_syncStartOffset;  // for the Start a command makes
    std::thread m_thread;
};

// A host without a window whose step timer is a sequencer.
class SequencerHost : public NullViewHost {
  public:
    explicit SequencerHost(Sequencer& sequencer) : m_sequencer(sequencer) {}
    void StartStepTimer(int periodMs) override { m_sequencer.Start(periodMs); }
    void StopStepTimer() override { m_sequencer.Stop(); }

  private:
    Sequencer& m_sequencer;
};

}  // namespace brevanta
