#pragma once

#include <algorithm>
#include <chrono>

namespace brevanta {

// The deadlines of playback steps: step k is due at start + k × period on the steady clock,
// however late the earlier ones ran, so that steps never drift. A tick taken more than one
// period after its deadline (or more than the output's lead, if longer) is dropped: the step
// that runs is the latest one due, and the ones before it are skipped, never run twice.
class StepSchedule {
  public:
    using Clock = std::chrono::steady_clock;

    // Step 1 is due one period after now.
    void Start(Clock::time_point now, Clock::duration period);

    // The clock changed under a running schedule: the next step is due one period after now,
    // and the steps count on.
    void Restart(Clock::time_point now) { m_start = now + m_period - m_next * m_period; }

    // Another program sets the time: the next step is due at nextDue and those after it a
    // period apart; the steps count on.
    void Align(Clock::time_point nextDue, Clock::duration period) {
        m_period = std::max(period, Clock::duration(1));
        m_start = nextDue - m_next * m_period;
    }
    // How late a step may run and still sound at its time: an output that plays its notes a
    // lead after their step's time hides that much; a step is dropped only when later than
    // this and than a period.
    void SetLead(Clock::duration lead) { m_lead = std::max(lead, Clock::duration(0)); }

    // The index the next step will have.
    long long NextStep() const { return m_next; }

    // When the next step is due.
    Clock::time_point Next() const { return Due(m_next); }
    // Takes the tick that came at now (not before Next()) and returns the ideal time of the
    // step it runs.
    Clock::time_point Take(Clock::time_point now);

    Clock::time_point Due(long long step) const { return m_start + step * m_period; }
    Clock::duration Period() const { return m_period; }
    // The index of the step the last Take ran (1 for the first), and how many were dropped.
    long long Step() const { return m_next - 1; }
    long long Dropped() const { return m_dropped; }

  private:
    Clock::time_point m_start{};
    Clock::duration m_period{1};
    Clock::duration m_lead{0};
    long long m_next = 1;
    long long m_dropped = 0;
};

}  // namespace brevanta
