#pragma once
// The stand-in game's frames: frame `index` of a window `width` wide is a smooth pattern that
// moves `step` pixels to the right with every frame and repeats after `period` frames, so a test
// that reads the screen finds which frame it shows among a few.

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace game_window {

inline constexpr int period = 8;
inline constexpr int step = 12;

// 0 to 255 and back, over 512.
inline std::uint8_t triangle(int v) {
  const int m = ((v % 512) + 512) % 512;
  return static_cast<std::uint8_t>(m < 256 ? m : 511 - m);
}

// B, G, R, 255 of the pixel.
inline void pixel(std::uint64_t index, int x, int y, std::uint8_t* bgra) {
  const int shift = static_cast<int>(index % period) * step;
  bgra[0] = triangle((x - shift) * 3);
  bgra[1] = triangle(y * 4 + (x - shift));
  bgra[2] = triangle((x - shift) * 2 - y * 2 + 128);
  bgra[3] = 255;
}

// The whole frame, BGRA rows.
inline std::vector<std::uint8_t> frame(std::uint64_t index, int width, int height) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixel(index, x, y, &out[(static_cast<std::size_t>(y) * width + x) * 4]);
  return out;
}

}  // namespace game_window
