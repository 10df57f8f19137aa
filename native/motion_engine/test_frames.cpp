#include "motion_engine/test_frames.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace motion_engine {

std::vector<std::uint8_t> panning_pattern(std::uint64_t index, std::int32_t width, std::int32_t height) {
  // Sums of a column term and a row term, each rounded once: a few sines per row and column and
  // integer sums per pixel, since the frame loop paints every frame it takes.
  const double shift = static_cast<double>(index % 100000) * pan_pixels;
  width = std::max(0, width);
  height = std::max(0, height);
  std::vector<std::array<int, 3>> columns(static_cast<std::size_t>(width));
  for (std::int32_t x = 0; x < width; ++x) {
    const double u = x - shift;
    columns[static_cast<std::size_t>(x)] = {
        static_cast<int>(std::lround(30 * std::sin(u * 0.061) + 20 * std::sin(u * 0.0173) + 30 * std::sin(u * 0.37))),
        static_cast<int>(std::lround(30 * std::sin(u * 0.029 + 1) + 20 * std::sin(u * 0.0831) + 30 * std::sin(u * 0.53 + 2))),
        static_cast<int>(std::lround(30 * std::sin(u * 0.047 + 2) + 20 * std::cos(u * 0.0127) + 25 * std::sin(u * 0.23 + 1)))};
  }
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
  for (std::int32_t y = 0; y < height; ++y) {
    const int rows[3] = {static_cast<int>(std::lround(128 + 20 * std::sin(y * 0.023) + 30 * std::sin(y * 0.31))),
                         static_cast<int>(std::lround(128 + 20 * std::sin(y * 0.057 + 3) + 30 * std::sin(y * 0.43 + 1))),
                         static_cast<int>(std::lround(128 + 20 * std::cos(y * 0.031) + 30 * std::sin(y * 0.19 + 2)))};
    std::uint8_t* p = &bgra[static_cast<std::size_t>(y) * width * 4];
    for (const auto& column : columns) {
      for (int c = 0; c < 3; ++c) *p++ = static_cast<std::uint8_t>(std::clamp(rows[c] + column[c], 0, 255));
      *p++ = 255;
    }
  }
  return bgra;
}

}  // namespace motion_engine
