#pragma once
// The zoom shader's maths on the CPU with HLSL's semantics (saturate, lerp, smoothstep, linear
// clamped sampling at mip 0, trilinear 3D sampling): the oracle that drawn pictures are held to.

#include <array>
#include <cstdint>
#include <vector>

#include "visual_engine/settings_buffer.h"

namespace visual_engine::reference {

struct Float3 {
  float r = 0, g = 0, b = 0;
};

struct Float4 {
  float r = 0, g = 0, b = 0, a = 0;
};

// An RGBA float picture, rows top to bottom.
struct Picture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<Float4> texels;

  static Picture from_bgra(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& bgra);
  Float4 at(std::int32_t x, std::int32_t y) const { return texels[static_cast<std::size_t>(y) * width + x]; }
  Float4 sample(float u, float v) const;  // bilinear, clamped
};

// A colour table of n on every edge, red along x.
struct Cube {
  std::int32_t size = 0;
  std::vector<Float3> entries;  // first index fastest
  Float3 sample(float u, float v, float w) const;  // trilinear, clamped
};

Float4 process(const SettingsSlots& settings, const Picture& picture, const Cube* lut, float u, float v);
Float4 effect(const SettingsSlots& settings, const Picture& picture, const Cube* lut, float u, float v);

// The shader over every pixel centre of a picture of the given size.
Picture draw(const SettingsSlots& settings, const Picture& picture, const Cube* lut, std::int32_t width,
             std::int32_t height);

}  // namespace visual_engine::reference
