#include "DeviceLogging.h"

#ifdef BREVANTA_HAVE_JACK
#include <jack/jack.h>
#endif

#include <cstdlib>
#include <mutex>

#ifdef BREVANTA_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace brevanta::sound {

namespace {

#ifdef BREVANTA_HAVE_JACK
void LogJackMessage(const char* message) {
    LogLibraryLine(std::string("JACK: ") + (message ? message : ""));
}
#endif

#ifdef BREVANTA_HAVE_ALSA
void DropAlsaError(const char*, int, const char*, int, const char*, ...) {}
#endif

}  // namespace

void QuietSoundLibraries() {
    QuietSynthLibrary();
    static std::once_flag once;
    std::call_once(once, [] {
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

}  // namespace brevanta::sound
