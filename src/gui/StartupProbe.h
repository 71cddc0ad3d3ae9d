#pragma once

namespace brevanta::gui {

// For the start-up benchmark: when BREVANTA_STARTUP_PROBE is set, prints on stderr
// "startup-ready <nanoseconds since the Unix epoch>" once the grid has been painted for the
// first time (the main window shown, the pattern drawn; a slow sound output may still be
// opening).
// Call it once the application exists.
void WatchFirstGridPaint();

}  // namespace brevanta::gui
