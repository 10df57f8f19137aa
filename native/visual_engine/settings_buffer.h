#pragma once
// The shader's constant buffer `Settings`: ten float4 slots, 160 bytes, filled for every frame.

#include <array>
#include <cstdint>

#include "visual_engine/visual_engine.h"

namespace visual_engine {

struct FrameSettings {
  float magnification = 1.0f;  // shown now
  float centre_x = 0.5f;       // lens centre, 0 to 1 of the screen
  float centre_y = 0.5f;
  bool lens_shown = false;     // engaged, or still above 1.0001
  bool whole_picture = false;  // visual_params_have_effect
  std::int32_t width = 0;      // monitor, physical pixels
  std::int32_t height = 0;
};

using SettingsSlots = std::array<float, 40>;

SettingsSlots pack_settings(const VisualParams& params, const FrameSettings& frame);
std::array<std::uint8_t, 160> settings_bytes(const SettingsSlots& slots);

}  // namespace visual_engine
