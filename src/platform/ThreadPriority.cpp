#include "ThreadPriority.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(BREVANTA_HAVE_SDBUS)
#include <systemd/sd-bus.h>
#endif

namespace brevanta {

namespace {

// Below FluidSynth's audio thread (60 by default) and JACK's, above every ordinary program.
constexpr int kStepPriority = 20;
// An audio thread of our own: as FluidSynth's are.
constexpr int kAudioPriority = 60;

std::atomic<StepPriority> g_last{StepPriority::Normal};

#if defined(BREVANTA_HAVE_SDBUS)
constexpr char kRtkitName[] = "org.freedesktop.RealtimeKit1";
constexpr char kRtkitPath[] = "/org/freedesktop/RealtimeKit1";

// RealtimeKit makes a thread real-time only for a process whose RLIMIT_RTTIME is set and no
// more than its own limit: then a runaway real-time thread gets SIGXCPU instead of freezing
// the desktop. The steps sleep between themselves, so they never come near it.
bool ViaRealtimeKit(int wanted) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::int32_t maxPriority = 0;
    std::int64_t maxRtTime = 0;
    bool granted = false;
    if (sd_bus_get_property_trivial(bus, kRtkitName, kRtkitPath, kRtkitName, "MaxRealtimePriority",
                                    &error, 'i', &maxPriority) >= 0 &&
        sd_bus_get_property_trivial(bus, kRtkitName, kRtkitPath, kRtkitName, "RTTimeUSecMax",
                                    &error, 'x', &maxRtTime) >= 0 &&
        maxPriority > 0 && maxRtTime > 0) {
        rlimit limit{};
        getrlimit(RLIMIT_RTTIME, &limit);
        const auto allowed = static_cast<rlim_t>(maxRtTime);
        if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > allowed) {
            limit.rlim_max = allowed;
        }
        limit.rlim_cur = std::min(limit.rlim_cur, limit.rlim_max);
        if (setrlimit(RLIMIT_RTTIME, &limit) == 0) {
            const auto thread = static_cast<std::uint64_t>(gettid());
            const auto priority = static_cast<std::uint32_t>(std::min(wanted, maxPriority));
            granted =
                sd_bus_call_method(bus, kRtkitName, kRtkitPath, kRtkitName, "MakeThreadRealtime",
                                   &error, nullptr, "tu", thread, priority) >= 0;
        }
    }
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return granted;
}
#endif

StepPriority Raise([[maybe_unused]] int priority) {
#if defined(__linux__)
    // A sleeping thread that is not real-time still wakes on time to the microsecond.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param raised{};
    raised.sched_priority = priority;
    // SCHED_RESET_ON_FORK: a program started from here does not inherit it.
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &raised) == 0) {
        return StepPriority::Direct;
    }
#endif
#if defined(BREVANTA_HAVE_SDBUS)
    if (ViaRealtimeKit(priority)) {
        return StepPriority::RealtimeKit;
    }
#endif
    return StepPriority::Normal;
}

}  // namespace

StepPriority RaiseStepThread() {
    const StepPriority result = Raise(kStepPriority);
    g_last.store(result);
    return result;
}

StepPriority RaiseAudioThread() {
    return Raise(kAudioPriority);
}

StepPriority LastStepPriority() {
    return g_last.load();
}

const char* StepPriorityName(StepPriority priority) {
    switch (priority) {
        case StepPriority::Direct:
            return "real-time (direct)";
        case StepPriority::RealtimeKit:
            return "real-time (RealtimeKit)";
        case StepPriority::Normal:
        default:
            return "normal (no real-time rights)";
    }
}

}  // namespace brevanta
