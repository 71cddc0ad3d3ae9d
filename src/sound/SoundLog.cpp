/*
 * Sorts what FluidSynth and, where built in, JACK have to log. Errors from FluidSynth are kept for
 * TakeFluidError, passed to the reporter set by SetLibraryLog and, when logged outside a
 * FluidCall, handed to the driver watchers. The kept error, the reporter and the watchers each
 * have their own mutex, and KeepFluidError releases one before it takes the next.
 */
#include "SoundLog.h"

#include <fluidsynth.h>
#include <jack/jack.h>

#ifdef BREVANTA_HAVE_JACK
#include <jack/jack.h>
#endif

#include <cstdlib>
#include <map>
#include <mutex>

#ifdef BREVANTA_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace brevanta::sound {

namespace {

std::mutex g_fluidErrorMutex;
std::string g_fluidError;
std::function<void(const std::string&)> g_fluidErrorListener;

std::mutex g_libraryLogMutex;
Reporter g_libraryLog;

// A count, not a flag, so nested FluidCalls on one thread keep it marked until the outermost ends:
// 0, 1, 2, 1, 0.
thread_local int t_fluidCalls = 0;

std::mutex g_watchersMutex;
std::map<int, DriverErrorWatcher> g_watchers;
int g_nextWatcher = 1;

void LibraryLine(const std::string& line) {
    // The reporter runs with this mutex held, so it must not call SetLibraryLog or cause another
    // library line on the same thread.
    std::lock_guard lock(g_libraryLogMutex);
    if (g_libraryLog) {
        g_libraryLog(line);
    }
}

// The audio thread may log too, hence the locks.
void KeepFluidError(int, const char* message, void*) {
    const std::string text = message ? message : "";
    {
        std::lock_guard lock(g_fluidErrorMutex);
        g_fluidError = text;
    }
    LibraryLine("FluidSynth: " + text);
    if (t_fluidCalls == 0) {
        // Holding the lock through the calls makes StopWatchingDriverErrors wait for a running
        // watcher. A watcher therefore must not add or remove watchers itself.
        std::lock_guard lock(g_watchersMutex);
        for (const auto& [id, watcher] : g_watchers) {
            watcher(text);
        }
    }
}

void LogFluidMessage(int, const char* message, void*) {
    LibraryLine(std::string("FluidSynth: ") + (message ? message : ""));
}

void DropMessage(int, const char*, void*) {}

#ifdef BREVANTA_HAVE_JACK
void LogJackMessage(const char* message) {
    LibraryLine(std::string("JACK: ") + (message ? message : ""));
}
#endif

#ifdef BREVANTA_HAVE_ALSA
void DropAlsaError(const char*, int, const char*, int, const char*, ...) {}
#endif

}  // namespace

void QuietSoundLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        fluid_set_log_function(FLUID_PANIC, KeepFluidError, nullptr);
        fluid_set_log_function(FLUID_ERR, KeepFluidError, nullptr);
        fluid_set_log_function(FLUID_WARN, LogFluidMessage, nullptr);
        fluid_set_log_function(FLUID_INFO, DropMessage, nullptr);
        fluid_set_log_function(FLUID_DBG, DropMessage, nullptr);
#ifdef BREVANTA_HAVE_ALSA
        snd_lib_error_set_handler(DropAlsaError);
#endif
#ifdef BREVANTA_HAVE_JACK
        // Trying JACK never starts a server: one started by libjack takes seconds to fail
        // without a sound card, prints on our stdout, and outlives the program. A setting of
        // the user's own stands.
#ifndef _WIN32
        setenv("JACK_NO_START_SERVER", "1", 0);
#endif
        // libjack says on stderr that it found no server each time a client tries one.
        jack_set_error_function(LogJackMessage);
        jack_set_info_function(LogJackMessage);
#endif
    });
}

void SetLibraryLog(Reporter log) {
    std::lock_guard lock(g_libraryLogMutex);
    g_libraryLog = std::move(log);
}

FluidCall::FluidCall() {
    ++t_fluidCalls;
}

FluidCall::~FluidCall() {
    --t_fluidCalls;
}

int WatchDriverErrors(DriverErrorWatcher watcher) {
    std::lock_guard lock(g_watchersMutex);
    // Ids count up and are not reused, so stopping an id twice erases nothing the second time.
    const int id = g_nextWatcher++;
    g_watchers.emplace(id, std::move(watcher));
    return id;
}

void StopWatchingDriverErrors(int id) {
    std::lock_guard lock(g_watchersMutex);
    g_watchers.erase(id);
}

void ServerLoss::Lose(const Reporter& report, const std::string& line) {
    // The exchange returns the old value, so of several threads losing the server at once just one
    // reports. The flag is set even when report is empty.
    if (!m_lost.exchange(true) && report) {
        report(line);
    }
}

std::string TakeFluidError() {
    std::lock_guard lock(g_fluidErrorMutex);
    std::string error;
    // The swap empties the kept error, so an old failure can't be blamed for a later one.
    error.swap(g_fluidError);
    return error;
}

}  // namespace brevanta::sound
