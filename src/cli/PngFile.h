#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brevanta::cli {

// An 8-bit RGB PNG of pixels given as 0xRRGGBB, row by row, its image data deflated in
// stored blocks: for the build that has no image library.
std::string EncodePng(int width, int height, const std::vector<std::uint32_t>& pixels);

}  // namespace brevanta::cli
