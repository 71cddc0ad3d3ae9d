#include "ThreadPriority.h"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace brevanta::sound {

namespace {
// Below FluidSynth's audio thread (60 by default) and JACK's, above every ordinary program.
constexpr int kStepPriority = 20;
}  // namespace

StepThreadPriority::StepThreadPriority() {
#if defined(__linux__)
    sched_param old{};
    if (pthread_getschedparam(pthread_self(), &m_policy, &old) != 0) {
        return;
    }
    m_priority = old.sched_priority;
    sched_param raised{};
    raised.sched_priority = kStepPriority;
    // SCHED_RESET_ON_FORK: a program started from here does not inherit it.
    m_raised =
        pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &raised) == 0;
#endif
}

StepThreadPriority::~StepThreadPriority() {
#if defined(__linux__)
    if (m_raised) {
        sched_param old{};
        old.sched_priority = m_priority;
        pthread_setschedparam(pthread_self(), m_policy, &old);
    }
#endif
}

}  // namespace brevanta::sound
