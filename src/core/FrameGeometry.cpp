#include "FrameGeometry.h"

namespace brevanta {

FrameGeometry MainFrameGeometry(int screenWidth, int screenHeight) {
    FrameGeometry frame;
    frame.height = static_cast<int>(screenHeight / 1.4) + 160;
    frame.top = (2 * frame.height) / 40 - 15;
    frame.width = static_cast<int>(screenWidth / 1.38) + 50;
    frame.left = (2 * frame.width) / 11;
    return frame;
}

}  // namespace brevanta
