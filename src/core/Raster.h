#pragma once

#include <cstdint>
#include <vector>

namespace brevanta {

// 32-bit pixels, 0x00RRGGBB, row-major from the top-left corner.
class Raster {
  public:
    static constexpr std::uint32_t kWhite = 0xFFFFFF;
    static constexpr std::uint32_t kBlack = 0x000000;

    Raster(int width, int height)
        : m_width(width), m_height(height), m_pixels(width * height, kWhite) {}

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const std::uint32_t* Data() const { return m_pixels.data(); }
    std::uint32_t Pixel(int x, int y) const { return m_pixels[y * m_width + x]; }
    void Fill(std::uint32_t colour) { m_pixels.assign(m_pixels.size(), colour); }

  private:
    int m_width;
    int m_height;
    std::vector<std::uint32_t> m_pixels;
};

}  // namespace brevanta
