#pragma once
// The motion shader's drawing cases: the scenes, their mip chains, uniform flow textures and the
// comparison of drawn pictures with the reference, shared by the draws on Vulkan and on
// Direct3D 11.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "motion_engine/reference/motion_reference.h"

namespace motion_cases {

using motion_engine::reference::ByteLevel;
using motion_engine::reference::Float4;
using motion_engine::reference::Texture;

// A picture with texture at every scale: smooth waves and blocky noise; content at x comes from
// the pattern at x - shift_x, so a larger shift moves the picture to the right.
inline std::vector<std::uint8_t> scene(std::int32_t w, std::int32_t h, int shift_x, int shift_y = 0) {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * h * 4);
  auto hash = [](int x, int y) {
    std::uint32_t v = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    return (v >> 16) & 0xFF;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int px = x - shift_x + 1000, py = y - shift_y + 1000;
      std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(hash(px / 3, py / 3));
      p[1] = static_cast<std::uint8_t>(128 + 100 * std::sin(px * 0.21 + py * 0.07));
      p[2] = static_cast<std::uint8_t>(128 + 90 * std::sin(px * 0.05 - py * 0.13) + (hash(px / 7, py / 5) & 31) - 16);
      p[3] = 255;
    }
  return bgra;
}

inline std::vector<ByteLevel> chain_of(const std::vector<std::uint8_t>& bgra, std::int32_t w, std::int32_t h) {
  return motion_engine::reference::mip_chain(bgra.data(), w, h, w);
}

// A flow texture of one vector everywhere, in full-resolution pixels.
inline Texture uniform_flow(std::int32_t w, std::int32_t h, float px_x, float px_y, float confidence) {
  return Texture::from_floats(4, 4, std::vector<Float4>(16, Float4{px_x / w, px_y / h, 0, confidence}));
}

struct Difference {
  std::size_t off = 0;  // pixels with a channel further than the tolerance from the reference
  int worst = 0;        // in 1/255 steps
};

inline Difference compare(const std::vector<std::uint8_t>& gpu, const std::vector<std::uint8_t>& cpu, int tolerance) {
  Difference found;
  for (std::size_t i = 0; i + 3 < gpu.size() && i + 3 < cpu.size(); i += 4) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(gpu[i + c]) - int(cpu[i + c])));
    found.worst = std::max(found.worst, d);
    if (d > tolerance) ++found.off;
  }
  return found;
}

}  // namespace motion_cases
