#pragma once

#include <functional>
#include <string>

#include "Reporter.h"

namespace brevanta::sound {

// FluidSynth prints straight to stderr by default. Routes its logs here (its errors are kept
// for the failure reports). Idempotent; QuietSoundLibraries does this and the device
// libraries' part.
void QuietSynthLibrary();

// Where the sound libraries' own lines go (libjack's attempts to reach a server, FluidSynth's
// warnings): nowhere unless set, as a verbose option does. Empty to drop them again.
void SetLibraryLog(Reporter log);
// One such line, from any thread.
void LogLibraryLine(const std::string& line);

// The last error FluidSynth logged since the previous call, or empty.
std::string TakeFluidError();

// Marks this thread as inside the program's own calls into FluidSynth while it lives: an error
// FluidSynth logs then belongs to that call. One logged on any other thread comes from a
// running audio driver, and the driver watchers hear of it.
class FluidCall {
  public:
    FluidCall();
    ~FluidCall();
    FluidCall(const FluidCall&) = delete;
    FluidCall& operator=(const FluidCall&) = delete;
};

// Told, on the audio driver's own thread, of each error FluidSynth logs outside FluidCall.
using DriverErrorWatcher = std::function<void(const std::string& error)>;
int WatchDriverErrors(DriverErrorWatcher watcher);
// After this returns the watcher is never called again.
void StopWatchingDriverErrors(int id);

// While it lives: a damaged soundfont's loader messages (GLib's, from libinstpatch) stay off
// stderr; the load's failure says enough.
class QuietSoundfontLoader {
  public:
    QuietSoundfontLoader();
    ~QuietSoundfontLoader();
    QuietSoundfontLoader(const QuietSoundfontLoader&) = delete;
    QuietSoundfontLoader& operator=(const QuietSoundfontLoader&) = delete;

  private:
    void* m_previous = nullptr;
};

}  // namespace brevanta::sound
