/*
 * Draws horizontal and vertical lines and outlined rectangles into a pixel buffer in memory. Each
 * shape becomes one or more half-open rectangles, which are cut to the raster's bounds and then
 * handed to Paint, which does no bounds check itself. The pieces of a shape must not overlap,
 * because under NotXor a second pass over a pixel undoes the first.
 */
#include "Raster.h"

#include <algorithm>

namespace brevanta {

namespace {

// The pixels a line covers along its length: from `from` towards `to`, end left out.
struct Span {
    long long begin = 0;
    long long end = 0;
};

// From 2 to 5 gives {2, 5}, pixels 2, 3 and 4; from 5 to 2 gives {3, 6}, pixels 5, 4 and 3, so the
// starting point is covered in both directions. Equal ends cover nothing. Widening before the + 1
// keeps INT_MAX from overflowing.
Span LineSpan(int from, int to) {
    if (from < to) {
        return {from, to};
    }
    if (from > to) {
        return {static_cast<long long>(to) + 1, static_cast<long long>(from) + 1};
    }
    return {};
}

}  // namespace

bool IsEmpty(const Rect& rect) {
    return rect.left >= rect.right || rect.top >= rect.bottom;
}

// Rectangles that don't meet would give crossed edges, so these become the all-zero Rect, for
// which Paint loops over no rows.
Rect Intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    return IsEmpty(r) ? Rect{} : r;
}

// An empty operand is skipped, since its coordinates, such as the 0, 0 of a default Rect, would
// stretch the result.
Rect Union(const Rect& a, const Rect& b) {
    if (IsEmpty(a)) {
        return IsEmpty(b) ? Rect{} : b;
    }
    if (IsEmpty(b)) {
        return a;
    }
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

void Raster::Resize(int width, int height) {
    m_width = width;
    m_height = height;
    m_pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), kWhite);
}

void Raster::Paint(const Rect& area, std::uint32_t colour, RasterOp op) {
    // Without the floor at 0, a negative width would turn into a huge unsigned count.
    const std::size_t width = static_cast<std::size_t>(std::max(area.right - area.left, 0));
    // NOT-XOR: pixel := NOT(colour XOR pixel), kept to 24 bits; XOR with the inverted colour.
    const std::uint32_t inverse = ~colour & 0xFFFFFFu;
    for (int y = area.top; y < area.bottom; ++y) {
        std::uint32_t* row = m_pixels.data() + static_cast<std::size_t>(y) * m_width + area.left;
        if (op == RasterOp::Copy) {
            std::fill_n(row, width, colour);
        } else {
            // Black has the inverse 0xFFFFFF and flips all 24 colour bits; white has 0 and changes
            // nothing.
            for (std::size_t x = 0; x < width; ++x) {
                row[x] ^= inverse;
            }
        }
    }
}

namespace {

// Clamps a rectangle given in wide coordinates to the raster; empty when outside.
Rect ClipWide(long long left, long long top, long long right, long long bottom,
              const Rect& bounds) {
    left = std::max<long long>(left, bounds.left);
    top = std::max<long long>(top, bounds.top);
    right = std::min<long long>(right, bounds.right);
    bottom = std::min<long long>(bottom, bounds.bottom);
    if (left >= right || top >= bottom) {
        return {};
    }
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
            static_cast<int>(bottom)};
}

}  // namespace

Rect Raster::HorizontalLine(int y, int x0, int x1, int width, std::uint32_t colour, RasterOp op) {
    Span span = LineSpan(x0, x1);
    if (span.begin >= span.end || width < 1) {
        return {};
    }
    // With width 3, half is 1: a line at y 10 from x 2 to 5 covers rows 9 to 11 and columns 1 to
    // 5. Integer division makes width 2 cover the same pixels.
    const long long half = width / 2;
    Rect area = ClipWide(span.begin - half, static_cast<long long>(y) - half, span.end + half,
                         static_cast<long long>(y) + half + 1, Bounds());
    Paint(area, colour, op);
    return area;
}

Rect Raster::VerticalLine(int x, int y0, int y1, int width, std::uint32_t colour, RasterOp op) {
    Span span = LineSpan(y0, y1);
    if (span.begin >= span.end || width < 1) {
        return {};
    }
    const long long half = width / 2;
    Rect area = ClipWide(static_cast<long long>(x) - half, span.begin - half,
                         static_cast<long long>(x) + half + 1, span.end + half, Bounds());
    Paint(area, colour, op);
    return area;
}

Rect Raster::Rectangle(const Rect& rect, std::uint32_t pen, std::uint32_t brush, RasterOp op) {
    if (IsEmpty(rect)) {
        return {};
    }
    const Rect bounds = Bounds();
    // Outline: top and bottom rows full width, then the side columns between them.
    const Rect top{rect.left, rect.top, rect.right, rect.top + 1};
    const Rect bottom{rect.left, rect.bottom - 1, rect.right, rect.bottom};
    const Rect left{rect.left, rect.top + 1, rect.left + 1, rect.bottom - 1};
    const Rect right{rect.right - 1, rect.top + 1, rect.right, rect.bottom - 1};
    const Rect inside{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1};

    Paint(Intersect(top, bounds), pen, op);
    // In a rectangle one row high, top and bottom are the same row, and drawing it twice would
    // cancel out under NotXor.
    if (rect.bottom - rect.top > 1) {
        Paint(Intersect(bottom, bounds), pen, op);
    }
    // Empty when the height is 2 or less; right spans the same rows, so this test serves both. The
    // width test below keeps a single column from being drawn twice.
    if (!IsEmpty(left)) {
        Paint(Intersect(left, bounds), pen, op);
        if (rect.right - rect.left > 1) {
            Paint(Intersect(right, bounds), pen, op);
        }
    }
    if (!IsEmpty(inside)) {
        Paint(Intersect(inside, bounds), brush, op);
    }
    return Intersect(rect, bounds);
}

}  // namespace brevanta
