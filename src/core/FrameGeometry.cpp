/*
 * Works out the main window's rectangle in two stages. A fixed formula turns the screen size into
 * a preferred frame, then a fitting step grows it to its content and holds it inside the available
 * area. Both axes pass through one helper and nothing is kept between calls.
 */
#include "FrameGeometry.h"

#include <algorithm>

namespace brevanta {

FrameGeometry MainFrameGeometry(int screenWidth, int screenHeight) {
    FrameGeometry frame;
    // A screen height of 1080 gives 771 + 160 = 931, and a top of 1862 / 40 - 15 = 31.
    frame.height = static_cast<int>(screenHeight / 1.4) + 160;
    frame.top = (2 * frame.height) / 40 - 15;
    frame.width = static_cast<int>(screenWidth / 1.38) + 50;
    frame.left = (2 * frame.width) / 11;
    return frame;
}

namespace {

// One axis: the length grown to what is needed and cut to the area, the start moved in.
void FitAxis(int start, int length, int needed, int areaStart, int areaLength, int* fittedStart,
             int* fittedLength) {
    *fittedLength = std::min(std::max(length, needed), areaLength);
    // Cannot fall before areaStart, because the fitted length was already cut to areaLength.
    const int last = areaStart + areaLength - *fittedLength;
    *fittedStart = std::max(areaStart, std::min(start, last));
}

}  // namespace

FrameGeometry FitMainFrame(const FrameGeometry& formula, int neededWidth, int neededHeight,
                           const FrameGeometry& available, int scrollBarExtent) {
    // A scroll bar takes its room from the other axis: content too tall adds to the width needed.
    const bool scrollsAcross = neededWidth > available.width;
    const bool scrollsDown = neededHeight > available.height;
    FrameGeometry frame;
    FitAxis(formula.left, formula.width, neededWidth + (scrollsDown ? scrollBarExtent : 0),
            available.left, available.width, &frame.left, &frame.width);
    FitAxis(formula.top, formula.height, neededHeight + (scrollsAcross ? scrollBarExtent : 0),
            available.top, available.height, &frame.top, &frame.height);
    return frame;
}

}  // namespace brevanta
