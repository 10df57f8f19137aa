/*
 * Estimates per-texel motion between two pictures and blurs the newer one along it, on the CPU.
 * Byte pictures become mip chains, then RGBA float textures, which flow_pass searches for vectors;
 * its result serves as the coarse guess of a further flow_pass or as the flow texture of the blur.
 * A vector is in texture coordinates and leads from a point in the current picture to its match in
 * the previous one. Nothing is kept between calls, so the caller supplies the order, coarse passes
 * first.
 */
#include "motion_engine/reference/motion_reference.h"

#include <algorithm>
#include <cmath>

namespace motion_engine::reference {

namespace {

float saturate(float x) { return std::clamp(x, 0.0f, 1.0f); }

float smoothstep(float a, float b, float x) {
  const float t = saturate((x - a) / (b - a));
  return t * t * (3 - 2 * t);
}

Float4 lerp(const Float4& a, const Float4& b, float t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t, a[3] + (b[3] - a[3]) * t};
}

// Texel centres lie at half positions: with width 4, u = 0.5 gives x = 1.5, an even mix of texels
// 1 and 2. The level needs at least one texel.
Float4 bilinear(const Texture::Level& level, float u, float v) {
  const float x = u * static_cast<float>(level.width) - 0.5f;
  const float y = v * static_cast<float>(level.height) - 0.5f;
  const float fx = std::floor(x), fy = std::floor(y);
  const float tx = x - fx, ty = y - fy;
  auto texel = [&](float ix, float iy) {
    // Clamping the index repeats the edge texel: u = 0 gives x = -0.5, and both neighbours become
    // texel 0.
    const auto cx = std::clamp(static_cast<std::int64_t>(ix), std::int64_t{0}, std::int64_t{level.width - 1});
    const auto cy = std::clamp(static_cast<std::int64_t>(iy), std::int64_t{0}, std::int64_t{level.height - 1});
    return level.texels[static_cast<std::size_t>(cy * level.width + cx)];
  };
  return lerp(lerp(texel(fx, fy), texel(fx + 1, fy), tx), lerp(texel(fx, fy + 1), texel(fx + 1, fy + 1), tx), ty);
}

float length(float x, float y) { return std::sqrt(x * x + y * y); }

}  // namespace

// Sizes halve rounding down, and a side that reaches 1 stays there: 5 x 3, 2 x 1, 1 x 1. The
// stride counts pixels, not bytes.
std::vector<ByteLevel> mip_chain(const std::uint8_t* bgra, std::int32_t width, std::int32_t height,
                                 std::int32_t stride_pixels) {
  std::vector<ByteLevel> chain(1);
  chain[0].width = width;
  chain[0].height = height;
  chain[0].bgra.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::int32_t y = 0; y < height; ++y)
    std::copy_n(bgra + static_cast<std::size_t>(y) * stride_pixels * 4, static_cast<std::size_t>(width) * 4,
                chain[0].bgra.begin() + static_cast<std::ptrdiff_t>(y) * width * 4);
  while (chain.back().width > 1 || chain.back().height > 1) {
    // This reference points into the chain, and push_back may move the elements, so the next level
    // is finished before it is added.
    const ByteLevel& above = chain.back();
    ByteLevel next;
    next.width = std::max(1, above.width / 2);
    next.height = std::max(1, above.height / 2);
    next.bgra.resize(static_cast<std::size_t>(next.width) * next.height * 4);
    for (std::int32_t y = 0; y < next.height; ++y)
      for (std::int32_t x = 0; x < next.width; ++x)
        for (int c = 0; c < 4; ++c) {
          auto at = [&](std::int32_t ax, std::int32_t ay) -> unsigned {
            // Matters once a side is 1: 2 * x + 1 would be column 1 of a one-column level, so
            // column 0 counts twice.
            ax = std::min(ax, above.width - 1);
            ay = std::min(ay, above.height - 1);
            return above.bgra[(static_cast<std::size_t>(ay) * above.width + ax) * 4 + c];
          };
          // Adding 2 before dividing rounds to nearest, halves up: 0, 0, 1, 1 gives 4 / 4 = 1.
          // Four times 255 still gives 255.
          const unsigned sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
          next.bgra[(static_cast<std::size_t>(y) * next.width + x) * 4 + c] = static_cast<std::uint8_t>((sum + 2) / 4);
        }
    chain.push_back(std::move(next));
  }
  return chain;
}

Texture Texture::from_bytes(const std::vector<ByteLevel>& chain) {
  Texture t;
  for (const ByteLevel& b : chain) {
    Level level{b.width, b.height, {}};
    level.texels.resize(static_cast<std::size_t>(b.width) * b.height);
    // Swaps blue and red, so index 0 is red in all the float maths.
    for (std::size_t i = 0; i < level.texels.size(); ++i)
      level.texels[i] = {b.bgra[i * 4 + 2] / 255.0f, b.bgra[i * 4 + 1] / 255.0f, b.bgra[i * 4 + 0] / 255.0f,
                         b.bgra[i * 4 + 3] / 255.0f};
    t.levels.push_back(std::move(level));
  }
  return t;
}

Texture Texture::from_floats(std::int32_t width, std::int32_t height, std::vector<Float4> texels) {
  Texture t;
  t.levels.push_back({width, height, std::move(texels)});
  return t;
}

Float4 Texture::sample(float u, float v, float level) const {
  if (levels.empty()) return {0, 0, 0, 0};
  const float top = static_cast<float>(levels.size() - 1);
  // Levels outside the chain use its nearest end, so a one-level texture ignores the level asked
  // for. Level 1.25 is level 1 moved a quarter of the way to level 2.
  const float l = std::clamp(level, 0.0f, top);
  const auto low = static_cast<std::size_t>(std::floor(l));
  const float t = l - static_cast<float>(low);
  const Float4 a = bilinear(levels[low], u, v);
  if (t == 0 || low + 1 >= levels.size()) return a;
  return lerp(a, bilinear(levels[low + 1], u, v), t);
}

// The largest colour difference decides and alpha is ignored. One byte step (1/255) gives about
// 0.01, five steps give 1.
float changed(const Float4& a, const Float4& b) {
  const float d = std::max({std::fabs(a[0] - b[0]), std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2])});
  return smoothstep(0.003f, 0.018f, d);
}

// Mean squared colour difference over a 3 x 3 patch, 9 points by 3 channels, hence 27. Identical
// patches cost 0.
float cost(const Texture& current, const Texture& previous, float level, float u, float v, float vx, float vy,
           float step_x, float step_y) {
  float sum = 0;
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x) {
      const float pu = u + static_cast<float>(x) * step_x, pv = v + static_cast<float>(y) * step_y;
      const Float4 c = current.sample(pu, pv, level);
      const Float4 p = previous.sample(pu + vx, pv + vy, level);
      const float dr = c[0] - p[0], dg = c[1] - p[1], db = c[2] - p[2];
      sum += (dr * dr + dg * dg + db * db) / 27.0f;
    }
  return sum;
}

Float4 flow(const Texture& current, const Texture& previous, const Texture& coarse, const Settings& s, float u,
            float v) {
  // One texel of the searched mip level: at level 2 a step is 4 pixels.
  const float step_x = s.pixel_size[0] * std::exp2(s.level), step_y = s.pixel_size[1] * std::exp2(s.level);
  float vx = 0, vy = 0;
  // A negative strength starts the search from zero without reading the coarse texture.
  if (!(s.strength < 0)) {
    const Float4 c = coarse.sample(u, v, 0);
    vx = c[0];
    vy = c[1];
  }
  const float zero = cost(current, previous, s.level, u, v, 0, 0, step_x, step_y);
  float best = cost(current, previous, s.level, u, v, vx, vy, step_x, step_y);
  // A tie goes to zero motion, so flat areas don't inherit a vector from the coarse pass.
  if (zero <= best) {
    best = zero;
    vx = vy = 0;
  }
  // Rounds step by 1, 1/2 and 1/4 texel, so a vector can move at most 1.75 texels per axis from
  // its start. The round's centre is held in ox and oy because vx and vy change during the scan.
  for (int i = 0; i < 3; ++i) {
    const float ox = vx, oy = vy;
    const float search_x = step_x * std::exp2(static_cast<float>(-i)), search_y = step_y * std::exp2(static_cast<float>(-i));
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x) {
        const float cx = ox + static_cast<float>(x) * search_x, cy = oy + static_cast<float>(y) * search_y;
        const float error = cost(current, previous, s.level, u, v, cx, cy, step_x, step_y);
        const float ncx = cx / step_x, ncy = cy / step_y, nbx = vx / step_x, nby = vy / step_y;
        // The tiny charge on squared length, in steps, favours the shorter of nearly equal
        // matches. It stays out of `best`, which the confidence needs as a pure error.
        if (error + 0.0000001f * (ncx * ncx + ncy * ncy) < best + 0.0000001f * (nbx * nbx + nby * nby)) {
          best = error;
          vx = cx;
          vy = cy;
        }
      }
  }
  // Needs a good match that also beats standing still: an error of 0.002 gives a first factor of
  // 0.75, and a zero vector has no gain, so its confidence is 0.
  const float confidence = saturate(1 - best / 0.008f) * smoothstep(0.000015f, 0.00015f, zero - best);
  // Vectors longer than 96 pixels are dropped, with confidence 0.
  if (length(vx / s.pixel_size[0], vy / s.pixel_size[1]) > 96) return {0, 0, best, 0};
  return {vx, vy, best, confidence};
}

Float4 blur(const Texture& current, const Texture& previous, const Texture& flow_texture, const Settings& s,
            float u, float v) {
  const Float4 f = flow_texture.sample(u, v, 0);
  const float vx = f[0], vy = f[1];
  const Float4 c0 = current.sample(u, v, 0);
  const Float4 old = previous.sample(u, v, 0);
  // A pixel that kept its colour gives 0 here, which keeps a static interface sharp even where the
  // flow around it moves.
  const float moving = changed(c0, old) * smoothstep(0.75f, 2.5f, length(vx / s.pixel_size[0], vy / s.pixel_size[1]));
  // Any zero factor leaves the current colour as it is; an unbound flow texture does so through
  // its zero confidence.
  const float alpha = s.strength * moving * f[3] * s.freshness;
  const float centre_u = u + vx * s.prediction * f[3], centre_v = v + vy * s.prediction * f[3];
  float off_x = vx * s.exposure, off_y = vy * s.exposure;
  // Limits the blur to 48 pixels in all: 120 pixels are scaled by 0.4. The small floor avoids
  // dividing by zero without motion.
  const float scale = std::min(1.0f, 48.0f / std::max(length(off_x / s.pixel_size[0], off_y / s.pixel_size[1]), 0.0001f));
  off_x *= scale;
  off_y *= scale;
  float sum[3] = {0, 0, 0};
  float weights = 0;
  for (int n = 0; n <= 16; ++n) {
    // Runs from -0.5 to 0.5, so the 17 samples lie evenly about the centre, 3 pixels apart at the
    // full 48.
    const float t = static_cast<float>(n) / 16.0f - 0.5f;
    const float pu = std::clamp(centre_u + off_x * t, s.pixel_size[0] * 0.5f, 1 - s.pixel_size[0] * 0.5f);
    const float pv = std::clamp(centre_v + off_y * t, s.pixel_size[1] * 0.5f, 1 - s.pixel_size[1] * 0.5f);
    const Float4 sample = current.sample(pu, pv, 0);
    const Float4 same = previous.sample(pu, pv, 0);
    const Float4 warped = previous.sample(pu + vx, pv + vy, 0);
    // Weight 0 goes to a sample that is unchanged in place yet differs along the motion, as
    // interface over a moving scene does, so it isn't smeared into its surroundings. A sample that
    // follows the motion, or changed in place, keeps its weight.
    const float w = 1 - (1 - changed(sample, same)) * changed(sample, warped);
    for (int c = 0; c < 3; ++c) sum[c] += sample[c] * w;
    weights += w;
  }
  Float4 out{c0[0], c0[1], c0[2], 1};
  // With practically every sample rejected there is no mean to divide out, and the current colour
  // stays.
  if (weights > 0.0001f)
    for (int c = 0; c < 3; ++c) out[c] = c0[c] + (sum[c] / weights - c0[c]) * saturate(alpha);
  return out;
}

Texture flow_pass(const Texture& current, const Texture& previous, const Texture& coarse, const Settings& s,
                  std::int32_t width, std::int32_t height) {
  std::vector<Float4> texels(static_cast<std::size_t>(width) * height);
  // Samples at texel centres: with width 4, x = 0 gives u = 0.125.
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x)
      texels[static_cast<std::size_t>(y) * width + x] =
          flow(current, previous, coarse, s, (static_cast<float>(x) + 0.5f) / static_cast<float>(width),
               (static_cast<float>(y) + 0.5f) / static_cast<float>(height));
  return Texture::from_floats(width, height, std::move(texels));
}

std::vector<Float4> blur_colours(const Texture& current, const Texture& previous, const Texture& flow_texture,
                                 const Settings& s, std::int32_t width, std::int32_t height) {
  std::vector<Float4> colours(static_cast<std::size_t>(width) * height);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x)
      colours[static_cast<std::size_t>(y) * width + x] =
          blur(current, previous, flow_texture, s, (static_cast<float>(x) + 0.5f) / static_cast<float>(width),
               (static_cast<float>(y) + 0.5f) / static_cast<float>(height));
  return colours;
}

std::vector<std::uint8_t> blur_pass(const Texture& current, const Texture& previous, const Texture& flow_texture,
                                    const Settings& s, std::int32_t width, std::int32_t height) {
  const std::vector<Float4> colours = blur_colours(current, previous, flow_texture, s, width, height);
  std::vector<std::uint8_t> bgra(colours.size() * 4);
  // Clamps before rounding so the value fits a byte; 0.5 becomes 127.5 and rounds to 128.
  auto byte = [](float x) { return static_cast<std::uint8_t>(std::lround(saturate(x) * 255.0f)); };
  for (std::size_t i = 0; i < colours.size(); ++i) {
    bgra[i * 4 + 0] = byte(colours[i][2]);
    bgra[i * 4 + 1] = byte(colours[i][1]);
    bgra[i * 4 + 2] = byte(colours[i][0]);
    bgra[i * 4 + 3] = byte(colours[i][3]);
  }
  return bgra;
}

}  // namespace motion_engine::reference
