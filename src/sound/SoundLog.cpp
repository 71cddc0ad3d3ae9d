#include "SoundLog.h"

#include <fluidsynth.h>
#include <jack/jack.h>

#include <mutex>

#ifdef BREVANTA_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace brevanta::sound {

namespace {

std::mutex g_fluidErrorMutex;
std::string g_fluidError;
std::function<void(const std::string&)> g_fluidErrorListener;

// The audio thread may log too, hence the lock.
void KeepFluidError(int, const char* message, void*) {
    std::lock_guard lock(g_fluidErrorMutex);
    g_fluidError = message ? message : "";
    if (g_fluidErrorListener) {
        g_fluidErrorListener(g_fluidError);
    }
}

void DropMessage(int, const char*, void*) {}

// libjack prints every failed attempt to reach a server; the sinks say what matters once.
void DropJackMessage(const char*) {}

#ifdef BREVANTA_HAVE_ALSA
void DropAlsaError(const char*, int, const char*, int, const char*, ...) {}
#endif

}  // namespace

void QuietSoundLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        fluid_set_log_function(FLUID_PANIC, KeepFluidError, nullptr);
        fluid_set_log_function(FLUID_ERR, KeepFluidError, nullptr);
        fluid_set_log_function(FLUID_WARN, DropMessage, nullptr);
        fluid_set_log_function(FLUID_INFO, DropMessage, nullptr);
        fluid_set_log_function(FLUID_DBG, DropMessage, nullptr);
#ifdef BREVANTA_HAVE_ALSA
        snd_lib_error_set_handler(DropAlsaError);
#endif
        jack_set_error_function(DropJackMessage);
        jack_set_info_function(DropJackMessage);
    });
}

void SetFluidErrorListener(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(g_fluidErrorMutex);
    g_fluidErrorListener = std::move(listener);
}

std::string TakeFluidError() {
    std::lock_guard lock(g_fluidErrorMutex);
    std::string error;
    error.swap(g_fluidError);
    return error;
}

}  // namespace brevanta::sound
