#pragma once

#include <functional>
#include <string>

namespace brevanta::sound {

// Receives one line that explains why a sink could not open; the caller decides where it
// goes (stderr in the command-line tool, nowhere by default).
using Reporter = std::function<void(const std::string&)>;

}  // namespace brevanta::sound
