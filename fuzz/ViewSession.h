#pragma once

#include <string_view>

namespace brevanta {

// Opens the input's pattern into a view and drives it with the input's actions:
// repaints, clicks, hover, context menus with chosen commands, the repeat dialog,
// transport commands and playback steps. Returns false when the view breaks one of
// its own rules (a play position outside the grid, a raster that changed size).
//
// Input layout: byte 0 = n, the next n bytes are actions, the rest is the pattern file.
bool RunViewSession(std::string_view input, const char** why);

}  // namespace brevanta
