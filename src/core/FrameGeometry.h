#pragma once

namespace brevanta {

struct FrameGeometry {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const FrameGeometry&) const = default;
};

// The main window's fixed size and place, worked out from the primary screen's size in
// pixels; the window is never resized afterwards.
FrameGeometry MainFrameGeometry(int screenWidth, int screenHeight);

}  // namespace brevanta
