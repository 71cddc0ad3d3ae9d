#pragma once

namespace brevanta::sound {

// While it lives, the calling thread runs with a low real-time priority where the system
// allows it (as FluidSynth's own audio thread does), so that a playback step is not kept
// waiting by busy programs; where it is not allowed, nothing changes. The old scheduling
// comes back when it ends.
class StepThreadPriority {
  public:
    StepThreadPriority();
    ~StepThreadPriority();
    StepThreadPriority(const StepThreadPriority&) = delete;
    StepThreadPriority& operator=(const StepThreadPriority&) = delete;

    bool Raised() const { return m_raised; }

  private:
    bool m_raised = false;
    int m_policy = 0;
    int m_priority = 0;
};

}  // namespace brevanta::sound
