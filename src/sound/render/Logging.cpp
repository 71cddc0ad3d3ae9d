/*
 * Sorts FluidSynth's messages by level. Panics and errors are kept for TakeFluidError, sent to the
 * library log and, outside a FluidCall, told to the driver watchers; warnings reach the log alone,
 * and the rest is dropped. The kept error, the log and the watchers each have their own mutex.
 */
#include "Logging.h"

#include <fluidsynth.h>

#include <map>
#include <mutex>

#ifdef BREVANTA_HAVE_GLIB
#include <glib.h>
#endif

namespace brevanta::sound {

namespace {

std::mutex g_fluidErrorMutex;
std::string g_fluidError;

std::mutex g_libraryLogMutex;
Reporter g_libraryLog;

// A depth rather than a flag, so nested FluidCalls on one thread work; the audio thread's own
// count is untouched by them.
thread_local int t_fluidCalls = 0;

std::mutex g_watchersMutex;
std::map<int, DriverErrorWatcher> g_watchers;
int g_nextWatcher = 1;

// The audio thread may log too, hence the locks.
void KeepFluidError(int, const char* message, void*) {
    const std::string text = message ? message : "";
    {
        // Held only for the store, so a watcher may itself call TakeFluidError.
        std::lock_guard lock(g_fluidErrorMutex);
        g_fluidError = text;
    }
    LogLibraryLine("FluidSynth: " + text);
    if (t_fluidCalls == 0) {
        // Held while the watchers run, which makes StopWatchingDriverErrors wait for a call in
        // progress. A watcher must therefore not add or remove watchers itself.
        std::lock_guard lock(g_watchersMutex);
        for (const auto& [id, watcher] : g_watchers) {
            watcher(text);
        }
    }
}

void LogFluidMessage(int, const char* message, void*) {
    LogLibraryLine(std::string("FluidSynth: ") + (message ? message : ""));
}

void DropMessage(int, const char*, void*) {}

#ifdef BREVANTA_HAVE_GLIB
void DropGLibMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
#endif

}  // namespace

void QuietSynthLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        fluid_set_log_function(FLUID_PANIC, KeepFluidError, nullptr);
        fluid_set_log_function(FLUID_ERR, KeepFluidError, nullptr);
        fluid_set_log_function(FLUID_WARN, LogFluidMessage, nullptr);
        fluid_set_log_function(FLUID_INFO, DropMessage, nullptr);
        fluid_set_log_function(FLUID_DBG, DropMessage, nullptr);
    });
}

void SetLibraryLog(Reporter log) {
    std::lock_guard lock(g_libraryLogMutex);
    g_libraryLog = std::move(log);
}

void LogLibraryLine(const std::string& line) {
    // The reporter runs under the lock, so SetLibraryLog returns only when the old one is idle; a
    // reporter must not call either function.
    std::lock_guard lock(g_libraryLogMutex);
    if (g_libraryLog) {
        g_libraryLog(line);
    }
}

FluidCall::FluidCall() {
    ++t_fluidCalls;
}

FluidCall::~FluidCall() {
    --t_fluidCalls;
}

int WatchDriverErrors(DriverErrorWatcher watcher) {
    std::lock_guard lock(g_watchersMutex);
    // Ids are not handed out again, so stopping one twice removes nobody else's watcher.
    const int id = g_nextWatcher++;
    g_watchers.emplace(id, std::move(watcher));
    return id;
}

void StopWatchingDriverErrors(int id) {
    std::lock_guard lock(g_watchersMutex);
    g_watchers.erase(id);
}

std::string TakeFluidError() {
    std::lock_guard lock(g_fluidErrorMutex);
    std::string error;
    // The swap leaves the store empty, so an error is taken once; until then a newer one replaces
    // it.
    error.swap(g_fluidError);
    return error;
}

#ifdef BREVANTA_HAVE_GLIB
// GLib's default handler is process-wide and setting it returns the previous one, so overlapping
// loaders must end in reverse order.
QuietSoundfontLoader::QuietSoundfontLoader()
    : m_previous(reinterpret_cast<void*>(g_log_set_default_handler(DropGLibMessage, nullptr))) {}

QuietSoundfontLoader::~QuietSoundfontLoader() {
    g_log_set_default_handler(reinterpret_cast<GLogFunc>(m_previous), nullptr);
}
#else
QuietSoundfontLoader::QuietSoundfontLoader() = default;
QuietSoundfontLoader::~QuietSoundfontLoader() = default;
#endif

}  // namespace brevanta::sound
