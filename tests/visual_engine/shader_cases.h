#pragma once
// The zoom shader's drawing cases: the picture they draw from, the colour tables, the lens
// settings, and each case's parameters, shared by the draws on Vulkan and on Direct3D 11.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "visual_engine/default_params.h"
#include "visual_engine/settings_buffer.h"

namespace zoom_cases {

using visual_engine::FrameSettings;

constexpr std::int32_t W = 64, H = 36;

// A picture with gradients, saturated and grey patches and some bright areas.
inline std::vector<std::uint8_t> picture_bytes() {
  std::vector<std::uint8_t> bgra(std::size_t{W} * H * 4);
  for (std::int32_t y = 0; y < H; ++y)
    for (std::int32_t x = 0; x < W; ++x) {
      std::uint8_t* p = &bgra[(std::size_t(y) * W + x) * 4];
      int r = x * 4, g = y * 7, b = ((x / 5 + y / 5) % 2) * 200 + 20;
      if (x >= 40 && x < 48 && y < 8) r = 255, g = 0, b = 0;                       // saturated red
      if (x >= 48 && x < 56 && y < 8) r = 140, g = 128, b = 120;                   // grey-ish
      if (x >= 56 && y < 8) r = 250, g = 240, b = 230;                             // bright
      p[0] = static_cast<std::uint8_t>(std::min(b, 255));
      p[1] = static_cast<std::uint8_t>(std::min(g, 255));
      p[2] = static_cast<std::uint8_t>(std::min(r, 255));
      p[3] = 255;
    }
  return bgra;
}

inline std::vector<float> identity_cube(std::uint32_t n) {
  std::vector<float> rgba;
  for (std::uint32_t b = 0; b < n; ++b)
    for (std::uint32_t g = 0; g < n; ++g)
      for (std::uint32_t r = 0; r < n; ++r)
        for (float v : {float(r) / float(n - 1), float(g) / float(n - 1), float(b) / float(n - 1), 1.0f}) rgba.push_back(v);
  return rgba;
}

inline FrameSettings lens_at(float x, float y, float magnification = 2, bool whole = false) {
  FrameSettings f;
  f.magnification = magnification;
  f.centre_x = x;
  f.centre_y = y;
  f.lens_shown = true;
  f.whole_picture = whole;
  f.width = W;
  f.height = H;
  return f;
}

// Effects only: no lens, the whole picture processed.
inline FrameSettings whole_picture_only() {
  FrameSettings f = lens_at(0.5f, 0.5f, 1, true);
  f.lens_shown = false;
  return f;
}

struct Case {
  std::string name;
  VisualParams params;
  FrameSettings frame;
  std::vector<float> cube;         // RGBA entries, params.lutSize on every edge
  std::string entry = "effect";    // the pixel shader: "effect", or "process" for the picture maths
};

// Every case the Vulkan draws check, with the same settings.
inline std::vector<Case> all() {
  std::vector<Case> cases;
  {
    VisualParams p = default_visual_params();
    p.mode = 0;
    cases.push_back({"fullscreen-corner", p, lens_at(0.1f, 0.1f), {}});
  }
  {
    VisualParams p = default_visual_params();
    p.width = 0.6f;
    p.height = 0.8f;
    p.feather = 0;
    cases.push_back({"ellipse-feather-0", p, lens_at(0.5f, 0.5f), {}});
    p.feather = 12;
    cases.push_back({"ellipse-feather-12", p, lens_at(0.5f, 0.5f), {}});
  }
  {
    VisualParams p = default_visual_params();
    p.mode = 2;
    p.width = 0.5f;
    p.height = 0.5f;
    p.borderRgb[0] = 0;
    p.borderRgb[1] = 1;
    p.borderRgb[2] = 0;
    p.borderWidth = 0;
    cases.push_back({"border-0", p, lens_at(0.5f, 0.5f), {}});
    p.borderWidth = 4;
    cases.push_back({"border-4", p, lens_at(0.5f, 0.5f), {}});
  }
  {
    VisualParams p = default_visual_params();
    p.zoom = 0;
    p.whiteLimit = 0.8f;
    cases.push_back({"white-ceiling", p, whole_picture_only(), {}});
  }
  {
    VisualParams p = default_visual_params();
    p.zoom = 0;
    p.lutSize = 17;
    p.lutStrength = 1;
    cases.push_back({"identity-lut", p, whole_picture_only(), identity_cube(17), "process"});
  }
  {
    VisualParams p = default_visual_params();
    p.zoom = 0;
    p.vibrance = 1;
    cases.push_back({"vibrance", p, whole_picture_only(), {}, "process"});
  }
  {
    VisualParams p = default_visual_params();
    p.mode = 0;
    p.lensCrosshair = 1;
    cases.push_back({"centre-marker", p, lens_at(0.2f, 0.3f), {}});
  }
  {
    VisualParams p = default_visual_params();
    p.zoom = 0;
    p.edgeGlow = 1;
    cases.push_back({"edge-glow", p, whole_picture_only(), {}});
  }
  {
    VisualParams p = default_visual_params();
    p.sharpness = 0.8f;
    p.clarity = 0.6f;
    p.shadows = 0.5f;
    p.vibrance = 0.4f;
    p.shadowTemperature = 0.7f;
    p.highlightTemperature = -0.6f;
    p.highlights = 0.5f;
    p.whiteBalance = 0.3f;
    p.whiteLimit = 0.9f;
    p.outsideDim = 0.5f;
    p.borderWidth = 2;
    p.lutSize = 5;
    p.lutStrength = 0.5f;
    auto cube = identity_cube(5);
    for (std::size_t i = 0; i < cube.size(); i += 4) std::swap(cube[i], cube[i + 2]);  // red and blue swapped
    cases.push_back({"all-effects", p, lens_at(0.4f, 0.6f, 2.5f, true), cube});
  }
  return cases;
}

// The case of that name (a test names only cases the table has).
inline Case find(const std::string& name) {
  for (Case& c : all()) {
    if (c.name == name) return c;
  }
  return {};
}

}  // namespace zoom_cases
