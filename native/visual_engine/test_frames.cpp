/*
 * Computes a BGRA picture purely from the frame number and the size, so equal arguments give equal
 * bytes.
 */
#include "visual_engine/test_frames.h"

#include <algorithm>
#include <cstddef>

namespace visual_engine {

std::vector<std::uint8_t> test_pattern(std::uint64_t index, std::int32_t width, std::int32_t height) {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
      // The max keeps a picture one pixel wide from dividing by zero.
      p[0] = static_cast<std::uint8_t>((x * 255) / std::max(1, width - 1));
      p[1] = static_cast<std::uint8_t>((y * 255) / std::max(1, height - 1));
      // Red is 0 or 160 in squares of 4 pixels plus 0 to 63, at most 223, so it cannot wrap.
      p[2] = static_cast<std::uint8_t>(((x / 4 + y / 4) % 2) * 160 + (index % 64));
      p[3] = 255;
    }
  return bgra;
}

}  // namespace visual_engine
