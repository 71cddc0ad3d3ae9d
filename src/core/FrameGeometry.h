#pragma once

namespace brevanta {

struct FrameGeometry {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const FrameGeometry&) const = default;
};

// The main window's size and place (frame included), worked out from the primary screen's
// size in pixels.
FrameGeometry MainFrameGeometry(int screenWidth, int screenHeight);

// The formula's frame, grown to the size its content needs and then kept inside the screen's
// available area: never larger than that area, and moved only as far as it must be to lie in
// it. Where the area is smaller than the content, the content scrolls that way, and the
// frame grows across by the scroll bar's extent where the area has room for it.
FrameGeometry FitMainFrame(const FrameGeometry& formula, int neededWidth, int neededHeight,
                           const FrameGeometry& available, int scrollBarExtent = 0);

}  // namespace brevanta
