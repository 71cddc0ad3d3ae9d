#pragma once

namespace brevanta {

// How the playback thread came by its priority.
enum class StepPriority {
    Normal,       // not raised: the system allowed neither way
    Direct,       // raised by the thread itself (root, or an rtprio limit that allows it)
    RealtimeKit,  // granted by RealtimeKit over the system bus, as desktop audio clients are
};

// Gives the calling thread, which runs playback's steps, a low real-time priority: directly
// where allowed, else through RealtimeKit, else nothing changes. Either way its timers get
// no slack. For that thread only, never the user-interface thread; a program started from
// it does not inherit the priority.
StepPriority RaiseStepThread();

// Gives the calling thread, which renders sound for the server, an audio thread's real-time
// priority (above playback's) in the same ways; nothing changes where neither is allowed.
StepPriority RaiseAudioThread();

// What the last RaiseStepThread achieved, and its words for it.
StepPriority LastStepPriority();
const char* StepPriorityName(StepPriority priority);

}  // namespace brevanta
