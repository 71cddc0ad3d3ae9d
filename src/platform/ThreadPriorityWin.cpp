// The sequencer's and the synth's threads on Windows: the multimedia class scheduler's
// "Pro Audio" task, which is what audio applications run their time-critical threads in.
#include "ThreadPriority.h"

// clang-format off
#include <windows.h>
#include <avrt.h>
// clang-format on

#include <atomic>

namespace brevanta {

namespace {

std::atomic<StepPriority> g_last{StepPriority::Normal};

StepPriority Raise(AVRT_PRIORITY priority) {
    DWORD task = 0;
    // The task stays joined for the thread's life: nothing reverts it.
    if (HANDLE handle = AvSetMmThreadCharacteristicsW(L"Pro Audio", &task)) {
        AvSetMmThreadPriority(handle, priority);
        return StepPriority::Direct;
    }
    // Without the scheduler service, the highest priority any program may take.
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)
               ? StepPriority::Direct
               : StepPriority::Normal;
}

}  // namespace

StepPriority RaiseStepThread() {
    const StepPriority result = Raise(AVRT_PRIORITY_HIGH);
    g_last.store(result);
    return result;
}

StepPriority RaiseAudioThread() {
    return Raise(AVRT_PRIORITY_CRITICAL);
}

StepPriority LastStepPriority() {
    return g_last.load();
}

const char* StepPriorityName(StepPriority priority) {
    switch (priority) {
        case StepPriority::Direct:
            return "raised (MMCSS Pro Audio, or time-critical where MMCSS is missing)";
        case StepPriority::RealtimeKit:
        case StepPriority::Normal:
        default:
            return "normal";
    }
}

}  // namespace brevanta
