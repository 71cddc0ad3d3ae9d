#pragma once

#include <cstdint>
#include <vector>

#include "ViewHost.h"

namespace brevanta {

// How a drawn pixel combines with the one already there.
enum class RasterOp {
    Copy,    // pixel := colour
    NotXor,  // pixel := NOT(colour XOR pixel); drawing the same shape twice restores it
};

bool IsEmpty(const Rect& rect);
Rect Intersect(const Rect& a, const Rect& b);
// The smallest rectangle holding both; an empty one adds nothing.
Rect Union(const Rect& a, const Rect& b);

// 32-bit pixels, 0x00RRGGBB, row-major from the top-left corner. Every drawing operation
// clips to the raster and returns the rectangle of pixels it touched (empty when none).
class Raster {
  public:
    static constexpr std::uint32_t kWhite = 0xFFFFFF;
    static constexpr std::uint32_t kBlack = 0x000000;

    Raster(int width, int height)
        : m_width(width), m_height(height), m_pixels(width * height, kWhite) {}

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    Rect Bounds() const { return {0, 0, m_width, m_height}; }
    const std::uint32_t* Data() const { return m_pixels.data(); }
    std::uint32_t Pixel(int x, int y) const { return m_pixels[y * m_width + x]; }
    void Fill(std::uint32_t colour) { m_pixels.assign(m_pixels.size(), colour); }
    // New size, all white.
    void Resize(int width, int height);

    // Lines run from one point towards the other and leave the end point out, so that
    // lines meeting end to end never cover a pixel twice. A thin line (width 1) is one
    // pixel wide. A wider line is the thin one swept by a square pen of that width: it is
    // centred on the thin line and reaches width / 2 pixels further at each side and each
    // end, so thick lines that meet close their corners.
    Rect HorizontalLine(int y, int x0, int x1, int width, std::uint32_t colour, RasterOp op);
    Rect VerticalLine(int x, int y0, int y1, int width, std::uint32_t colour, RasterOp op);

    // A rectangle with a one-pixel outline in pen and the inside filled with brush. Its
    // right column and bottom row lie outside it; the outline lies inside. Each pixel is
    // drawn once, so NotXor toggles.
    Rect Rectangle(const Rect& rect, std::uint32_t pen, std::uint32_t brush, RasterOp op);

  private:
    // Draws every pixel of area (already clipped) in one colour.
    void Paint(const Rect& area, std::uint32_t colour, RasterOp op);

    int m_width;
    int m_height;
    std::vector<std::uint32_t> m_pixels;
};

}  // namespace brevanta
