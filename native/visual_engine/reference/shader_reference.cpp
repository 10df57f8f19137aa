/*
 * Computes on the CPU, pixel by pixel, the picture the zoom shader's settings describe. draw walks
 * the output and calls effect at each pixel centre; effect works out where the lens reads the
 * picture, has process grade the colour there, then adds dimming, border, crosshair and glow.
 * process reads the picture and the optional colour table with linear filtering. Nothing is kept
 * between pixels, but the order of the steps matters, since each works on the colour the previous
 * one left.
 */
#include "visual_engine/reference/shader_reference.h"

#include <algorithm>
#include <cmath>

namespace visual_engine::reference {

namespace {

Float3 operator+(Float3 a, Float3 b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Float3 operator-(Float3 a, Float3 b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
Float3 operator*(Float3 a, Float3 b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
Float3 operator*(Float3 a, float s) { return {a.r * s, a.g * s, a.b * s}; }
Float3 operator/(Float3 a, Float3 b) { return {a.r / b.r, a.g / b.g, a.b / b.b}; }
Float3 operator/(Float3 a, float s) { return {a.r / s, a.g / s, a.b / s}; }
Float3 splat(float s) { return {s, s, s}; }
Float3 rgb(Float4 c) { return {c.r, c.g, c.b}; }

template <class F>
Float3 each(Float3 a, F f) {
  return {f(a.r), f(a.g), f(a.b)};
}
template <class F>
Float3 each(Float3 a, Float3 b, F f) {
  return {f(a.r, b.r), f(a.g, b.g), f(a.b, b.b)};
}

float saturate(float x) { return std::clamp(x, 0.0f, 1.0f); }
Float3 saturate(Float3 c) { return each(c, [](float x) { return saturate(x); }); }
float lerp(float a, float b, float t) { return a + (b - a) * t; }
Float3 lerp(Float3 a, Float3 b, float t) { return a + (b - a) * t; }
Float3 minimum(Float3 a, Float3 b) { return each(a, b, [](float x, float y) { return std::min(x, y); }); }
Float3 maximum(Float3 a, Float3 b) { return each(a, b, [](float x, float y) { return std::max(x, y); }); }
float smoothstep(float e0, float e1, float x) {
  const float t = saturate((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}
float luma(Float3 c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }
float peak(Float3 c) { return std::max(c.r, std::max(c.g, c.b)); }
float low(Float3 c) { return std::min(c.r, std::min(c.g, c.b)); }

// Adds red and takes away blue; a negative factor turns the shift cool.
constexpr Float3 warm{0.18f, 0.015f, -0.18f};

// Texel index and weight along one axis of a linear, clamped read.
struct Axis {
  std::int32_t i0, i1;
  float t;
};
// Texel centres lie at half steps. With size 4, coordinate 0.5 gives x = 1.5, so texels 1 and 2
// mix equally; coordinate 0 gives x = -0.5, where both indices clamp to 0 and the edge texel is
// returned unmixed.
Axis axis(float coordinate, std::int32_t size) {
  const float x = coordinate * static_cast<float>(size) - 0.5f;
  const float f = std::floor(x);
  const auto clampi = [size](std::int32_t i) { return std::clamp(i, 0, size - 1); };
  const auto i = static_cast<std::int32_t>(f);
  return {clampi(i), clampi(i + 1), x - f};
}

struct Slots {
  const SettingsSlots& s;
  // Settings are rows of four floats, so slot 4, lane 2 is element 18.
  float at(int slot, int lane) const { return s[static_cast<std::size_t>(slot * 4 + lane)]; }
};

}  // namespace

// Swaps blue and red into RGBA order and scales bytes to 0..1. bgra must hold at least width *
// height * 4 bytes.
Picture Picture::from_bgra(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& bgra) {
  Picture p{width, height, {}};
  p.texels.resize(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < p.texels.size(); ++i)
    p.texels[i] = {bgra[i * 4 + 2] / 255.0f, bgra[i * 4 + 1] / 255.0f, bgra[i * 4 + 0] / 255.0f, bgra[i * 4 + 3] / 255.0f};
  return p;
}

Float4 Picture::sample(float u, float v) const {
  const Axis x = axis(u, width), y = axis(v, height);
  const auto mix = [](Float4 a, Float4 b, float t) {
    return Float4{lerp(a.r, b.r, t), lerp(a.g, b.g, t), lerp(a.b, b.b, t), lerp(a.a, b.a, t)};
  };
  return mix(mix(at(x.i0, y.i0), at(x.i1, y.i0), x.t), mix(at(x.i0, y.i1), at(x.i1, y.i1), x.t), y.t);
}

Float3 Cube::sample(float u, float v, float w) const {
  const Axis x = axis(u, size), y = axis(v, size), z = axis(w, size);
  // Red runs fastest, then green, then blue: with size 2, entry (1, 0, 1) is at index (1 * 2 + 0)
  // * 2 + 1 = 5.
  const auto e = [this](std::int32_t i, std::int32_t j, std::int32_t k) {
    return entries[(static_cast<std::size_t>(k) * size + j) * size + i];
  };
  const auto plane = [&](std::int32_t k) {
    return lerp(lerp(e(x.i0, y.i0, k), e(x.i1, y.i0, k), x.t), lerp(e(x.i0, y.i1, k), e(x.i1, y.i1, k), x.t), y.t);
  };
  return lerp(plane(z.i0), plane(z.i1), z.t);
}

Float4 process(const SettingsSlots& settings, const Picture& picture, const Cube* lut, float u, float v) {
  const Slots s{settings};
  const float px = s.at(2, 1), py = s.at(2, 2);
  const auto tap = [&](float du, float dv) { return rgb(picture.sample(u + du, v + dv)); };
  Float3 c = tap(0, 0);
  const float sharpness = s.at(1, 3);
  if (sharpness > 0) {
    const Float3 l = tap(-px, 0), r = tap(px, 0), up = tap(0, -py), dn = tap(0, py);
    const Float3 n = l + r + up + dn;
    const Float3 lo = minimum(c, minimum(minimum(l, r), minimum(up, dn)));
    const Float3 hi = maximum(c, maximum(maximum(l, r), maximum(up, dn)));
    // The detail added is capped at 0.12 per channel. A grey of 0.9 among neighbours of 0.5
    // becomes 1.02 at full sharpness; the guard pulls it back to the brightest of the five taps,
    // 0.9, in proportion to slot 4, lane 1.
    const Float3 sharpened =
        c + each(c - n / 4, [](float x) { return std::clamp(x, -0.12f, 0.12f); }) * sharpness;
    const Float3 guarded = maximum(minimum(sharpened, hi), lo);
    c = saturate(lerp(sharpened, guarded, s.at(4, 1)));
  }
  const float clarity = s.at(4, 0);
  if (clarity > 0) {
    const Float3 broad = (tap(-px * 6, 0) + tap(px * 6, 0) + tap(0, -py * 6) + tap(0, py * 6)) / 4;
    const float local = std::clamp(luma(c - broad), -0.08f, 0.08f);
    // c * (1 - c) is 0 at black and white, so the ends stay put; it peaks at 0.25, which the
    // factor 4 brings to 1.
    c = saturate(c + c * (splat(1) - c) * (local * clarity * 4));
  }
  // Taken before the shadow lift and reused for the temperature balance below, so lifted shadows
  // still count as shadows there.
  const float l = luma(c);
  // Grey 0.2 at full setting gains 0.2 * 0.8 * 3 * 0.64 = 0.307 and ends near 0.507.
  c = saturate(c + c * (splat(1) - c) * (s.at(2, 0) * 3 * (1 - l) * (1 - l)));

  const float chroma = peak(c) - low(c);
  // The boost shrinks as chroma grows, so vivid colours change less than pale ones.
  c = saturate(lerp(splat(luma(c)), c, 1 + s.at(3, 0) * (1 - chroma)));

  const float balance = s.at(3, 1) * (1 - l) * (1 - l) + s.at(3, 2) * l * l;
  c = saturate(c + warm * c * (splat(1) - c) * (balance * 4));

  const float compression = s.at(3, 3);
  c = c / (splat(1) + c * c * (compression * 0.35f));

  const float strength = s.at(4, 2), size = s.at(4, 3);
  if (strength > 0 && size >= 2 && lut != nullptr) {
    const Float3 lo{s.at(5, 0), s.at(5, 1), s.at(5, 2)}, hi{s.at(6, 0), s.at(6, 1), s.at(6, 2)};
    Float3 uvw = saturate((c - lo) / (hi - lo));
    // Maps 0 and 1 to the centres of the first and last entries: with size 17 they become 0.5/17
    // and 16.5/17. The size setting therefore has to match the table's own.
    uvw = (uvw * (size - 1) + splat(0.5f)) / size;
    c = lerp(c, lut->sample(uvw.r, uvw.g, uvw.b), strength);
  }

  c = saturate(c + warm * c * (splat(1) - c) * (s.at(9, 0) * 4));

  const float ceiling = s.at(8, 3) > 0 ? s.at(8, 3) : 1;
  if (ceiling < 0.9999f) {
    const float top = peak(c), start = 0.65f * ceiling;
    if (top > start) {
      // Brightness bends smoothly from 65% of the ceiling and stays below it: with ceiling 0.8, a
      // peak of 1 starts from 0.52 and lands near 0.75. All channels share one factor, which keeps
      // their ratios.
      const float mapped = start + (ceiling - start) * (1 - std::exp(-(top - start) / (ceiling - start)));
      c = c * (mapped / top);
    }
  }
  return {c.r, c.g, c.b, 1};
}

Float4 effect(const SettingsSlots& settings, const Picture& picture, const Cube* lut, float u, float v) {
  const Slots s{settings};
  const float scale = s.at(0, 0), cx = s.at(0, 1), cy = s.at(0, 2);
  const float mode = s.at(1, 0), lw = s.at(1, 1), lh = s.at(1, 2);
  const float px = s.at(2, 1), py = s.at(2, 2);
  const bool shown = s.at(0, 3) > 0.5f;
  float mask = 0, su = u, sv = v, boundary = 1e6f;
  if (shown) {
    if (mode < 0.5f) {
      const float half = 0.5f / scale;
      // Clamping the centre keeps the read area inside the picture: at scale 2 a centre of 0.1
      // moves to 0.25, so the screen shows 0 to 0.5. The scale must be at least 1, or the clamp's
      // bounds cross.
      su = std::clamp(cx, half, 1 - half) + (u - 0.5f) / scale;
      sv = std::clamp(cy, half, 1 - half) + (v - 0.5f) / scale;
      mask = 1;
    } else {
      // The distance is 1 on the lens edge, along an ellipse for mode 1 and a rectangle for mode
      // 2.
      const float dx = std::fabs(u - cx) / (lw * 0.5f), dy = std::fabs(v - cy) / (lh * 0.5f);
      const float distance = mode < 1.5f ? std::sqrt(dx * dx + dy * dy) : std::max(dx, dy);
      // The size of one pixel in distance units, which makes boundary a count of pixels, positive
      // inside the lens and negative outside.
      const float pixel = 2 * std::max(px / lw, py / lh);
      boundary = (1 - distance) / pixel;
      // At least two pixels of fade, so the edge stays smooth without any feather.
      const float edge = std::max(2 * pixel, s.at(8, 1) * pixel);
      mask = 1 - smoothstep(1 - edge, 1, distance);
      const float hw = lw / (2 * scale), hh = lh / (2 * scale);
      su = std::clamp(cx, hw, 1 - hw) + (u - cx) / scale;
      sv = std::clamp(cy, hh, 1 - hh) + (v - cy) / scale;
    }
  }
  const Float3 enlarged = rgb(process(settings, picture, lut, su, sv));
  Float3 c;
  float alpha;
  // Either an opaque picture with the graded original around the lens, or the lens alone with its
  // colour premultiplied by alpha.
  if (s.at(2, 3) > 0.5f) {
    alpha = 1;
    c = lerp(rgb(process(settings, picture, lut, u, v)), enlarged, mask);
  } else {
    alpha = mask;
    c = enlarged * mask;
  }
  const Float3 frame{s.at(7, 0), s.at(7, 1), s.at(7, 2)};
  if (shown && mode > 0.5f) {
    // Lays black over what lies outside the lens: a transparent pixel with dim 0.5 gets alpha 0.5
    // and stays black.
    const float dim = s.at(8, 0) * (1 - mask);
    c = c * (1 - dim);
    alpha = alpha + dim * (1 - alpha);
    const float width = s.at(7, 3);
    // Full from the lens edge to width pixels inside, with a one-pixel ramp on either side.
    const float border = width > 0 ? smoothstep(-1, 0, boundary) * (1 - smoothstep(width, width + 1, boundary)) : 0;
    c = lerp(c, frame, border);
    alpha = alpha + border * (1 - alpha);
  }
  if (shown && s.at(8, 2) > 0.5f) {
    const float mx = mode < 0.5f ? 0.5f : cx, my = mode < 0.5f ? 0.5f : cy;
    const float dx = std::fabs(u - mx) / px, dy = std::fabs(v - my) / py;
    const float far = std::max(dx, dy), near = std::min(dx, dy);
    const float marker = far < 8 && near < 1.2f ? 1.0f : 0.0f;
    const float outline = far < 9 && near < 2.2f ? 1.0f : 0.0f;
    // The black outline also covers the marker's area, so the white marker must be drawn after it.
    c = lerp(c, splat(0), outline);
    alpha = std::max(alpha, outline);
    c = lerp(c, splat(1), marker);
  }
  // Pixels to the nearest edge of the whole output, not of the lens; the glow fades out over 5 of
  // them, even when no lens is shown.
  const float rim = std::min(std::min(u / px, (1 - u) / px), std::min(v / py, (1 - v) / py));
  const float glow = s.at(9, 1) * (1 - smoothstep(0, 5, rim));
  c = lerp(c, frame, glow);
  alpha = alpha + glow * (1 - alpha);
  return {c.r, c.g, c.b, alpha};
}

Picture draw(const SettingsSlots& settings, const Picture& picture, const Cube* lut, std::int32_t width,
             std::int32_t height) {
  Picture out{width, height, {}};
  out.texels.resize(static_cast<std::size_t>(width) * height);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x)
      out.texels[static_cast<std::size_t>(y) * width + x] =
          effect(settings, picture, lut, (static_cast<float>(x) + 0.5f) / static_cast<float>(width),
                 (static_cast<float>(y) + 0.5f) / static_cast<float>(height));
  return out;
}

}  // namespace visual_engine::reference
