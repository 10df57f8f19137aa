#pragma once
// The motion shaders' maths in C++ with HLSL semantics (saturate, smoothstep, clamped bilinear
// sampling on a chosen mip level): the oracle that the drawn pictures are checked against, and
// the host's CPU drawing. Also the mip chain the history textures get (2 x 2 box, rounded).

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "motion_engine/worker.h"

namespace motion_engine::reference {

using Float4 = std::array<float, 4>;

// One level of a BGRA8 picture.
struct ByteLevel {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> bgra;
};

// The chain down to 1 x 1: each texel the rounded mean of the 2 x 2 texels above it.
std::vector<ByteLevel> mip_chain(const std::uint8_t* bgra, std::int32_t width, std::int32_t height,
                                 std::int32_t stride_pixels);

// A sampled texture: levels of RGBA floats, 0 to 1 for pictures.
struct Texture {
  struct Level {
    std::int32_t width = 0, height = 0;
    std::vector<Float4> texels;
  };
  std::vector<Level> levels;  // empty: unbound, reads as zero

  static Texture from_bytes(const std::vector<ByteLevel>& chain);
  static Texture from_floats(std::int32_t width, std::int32_t height, std::vector<Float4> texels);
  // SampleLevel with linear filtering, linear between mips and clamped addressing.
  Float4 sample(float u, float v, float level) const;
};

float changed(const Float4& a, const Float4& b);
float cost(const Texture& current, const Texture& previous, float level, float u, float v, float vx, float vy,
           float step_x, float step_y);
Float4 flow(const Texture& current, const Texture& previous, const Texture& coarse, const Settings& s, float u,
            float v);
Float4 blur(const Texture& current, const Texture& previous, const Texture& flow, const Settings& s, float u,
            float v);

// Whole passes over a target of the size, sampled at its texel centres.
Texture flow_pass(const Texture& current, const Texture& previous, const Texture& coarse, const Settings& s,
                  std::int32_t width, std::int32_t height);
// BGRA8 rows, as the back buffer holds them.
std::vector<std::uint8_t> blur_pass(const Texture& current, const Texture& previous, const Texture& flow,
                                    const Settings& s, std::int32_t width, std::int32_t height);
// Unrounded colours of the blur pass.
std::vector<Float4> blur_colours(const Texture& current, const Texture& previous, const Texture& flow,
                                 const Settings& s, std::int32_t width, std::int32_t height);

}  // namespace motion_engine::reference
