#pragma once

#include <string>

namespace brevanta::sound {

// A soundfont asked for, and where it was asked, as the options of the synth, the sinks and
// the render hold it.
struct SoundfontRequest {
    std::string soundfont;  // empty: BREVANTA_SOUNDFONT, then the distribution's GM soundfont
    // Where soundfont was chosen, for messages (empty: not said).
    std::string soundfontSource = "--soundfont";
};

}  // namespace brevanta::sound
