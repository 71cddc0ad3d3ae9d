#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Raster.h"

namespace brevanta::test {

constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kBlack = 0x000000;

// The overlay colours as the user sees them on white.
constexpr std::uint32_t kBoxFill = 0xFFA500;
constexpr std::uint32_t kPlayFill = 0x1874CD;
constexpr std::uint32_t kRepeatPointFill = 0xC76114;
constexpr std::uint32_t kEndPointFill = 0x388E8E;
constexpr std::uint32_t kHover = 0xEE4000;
constexpr std::uint32_t kHighlight = 0x004EC8;

inline std::vector<std::uint32_t> Pixels(const Raster& raster) {
    return {raster.Data(), raster.Data() + raster.Width() * raster.Height()};
}

// What NOT-XOR drawing of colour makes of a pixel.
constexpr std::uint32_t NotXor(std::uint32_t colour, std::uint32_t pixel) {
    return ~(colour ^ pixel) & 0xFFFFFFu;
}

// Pixels of region that differ between two pictures, as "(x, y)" texts; few enough to read.
inline std::vector<std::string> Differences(const std::vector<std::uint32_t>& before,
                                            const Raster& after, const Rect& region) {
    std::vector<std::string> out;
    for (int y = region.top; y < region.bottom; ++y) {
        for (int x = region.left; x < region.right; ++x) {
            if (before[y * after.Width() + x] != after.Pixel(x, y) && out.size() < 10) {
                out.push_back("(" + std::to_string(x) + ", " + std::to_string(y) + ")");
            }
        }
    }
    return out;
}

// A box-like overlay drawn on white: black outline inside rect, fill inside that, and the
// one-pixel ring around rect still white.
inline void ExpectFilledRect(const Raster& raster, const Rect& rect, std::uint32_t fill) {
    for (int y = rect.top - 1; y <= rect.bottom; ++y) {
        for (int x = rect.left - 1; x <= rect.right; ++x) {
            const bool outside =
                x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom;
            const bool outline = !outside && (x == rect.left || x == rect.right - 1 ||
                                              y == rect.top || y == rect.bottom - 1);
            const std::uint32_t expected = outside ? kWhite : outline ? kBlack : fill;
            ASSERT_EQ(raster.Pixel(x, y), expected) << "at (" << x << ", " << y << ")";
        }
    }
}

}  // namespace brevanta::test
