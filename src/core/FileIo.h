#pragma once

#include <cstddef>
#include <string>

#include "BrevantaDoc.h"

namespace brevanta {

// Paths are UTF-8 strings everywhere in the program.

// Reads a whole file; refuses one larger than maxSize bytes.
FileResult ReadWholeFile(const std::string& path, std::size_t maxSize, std::string& content);

// Writes text (line feeds become the platform's line ends) to a temporary file beside
// the target, flushes it to disk and renames it over the target. On any failure the
// target is untouched and the temporary file is removed.
FileResult WriteFileAtomically(const std::string& path, const std::string& text);

}  // namespace brevanta
