#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace brevanta::sound {

// The words every sink uses when its sound server goes away while it plays, so that a
// window can tell that report from the others.
inline constexpr char kServerWentAway[] = "the sound server went away";

// Receives one line that explains why a sink could not open; the caller decides where it
// goes (stderr in the command-line tool, nowhere by default).
using Reporter = std::function<void(const std::string&)>;

// FluidSynth, libjack and ALSA print straight to stderr by default. Route FluidSynth's and
// libjack's logs here (FluidSynth's errors are kept for the failure reports) and silence
// ALSA's error printer; keep libjack from starting a JACK server of its own. Idempotent; sets
// an environment variable, so the programs call it first, before any thread starts.
void QuietSoundLibraries();

// Where the sound libraries' own lines go (libjack's attempts to reach a server, FluidSynth's
// warnings): nowhere unless set, as a verbose option does. Empty to drop them again.
void SetLibraryLog(Reporter log);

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

// The sound server behind a sink that went away after the sink opened. The first Lose says
// so through the reporter, from whichever thread noticed; later ones are quiet.
class ServerLoss {
  public:
    void Lose(const Reporter& report, const std::string& line);
    bool Lost() const { return m_lost.load(); }
    void Reset() { m_lost.store(false); }

  private:
    std::atomic<bool> m_lost{false};
};

}  // namespace brevanta::sound
