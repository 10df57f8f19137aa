/*
 * Flattens the effect parameters and the state of one frame into the 40 floats the shader reads,
 * then hands them over as raw bytes for a constant buffer upload. Position is the only link to the
 * shader: each commented row fills one four-float slot, so a value moved here has to move in the
 * shader as well.
 */
#include "visual_engine/settings_buffer.h"

#include <cstring>

namespace visual_engine {

// Width and height go in as reciprocals, so 1920 becomes about 0.00052, one pixel's step in 0 to 1
// coordinates. FrameSettings starts both at 0, so the caller must fill them first.
SettingsSlots pack_settings(const VisualParams& p, const FrameSettings& f) {
  const auto flag = [](bool b) { return b ? 1.0f : 0.0f; };
  return {
      f.magnification, f.centre_x, f.centre_y, flag(f.lens_shown),                                  // zoom
      static_cast<float>(p.mode), p.width, p.height, p.sharpness,                                   // lens
      p.shadows, 1.0f / static_cast<float>(f.width), 1.0f / static_cast<float>(f.height),
      flag(f.whole_picture),                                                                         // grade
      p.vibrance, p.shadowTemperature, p.highlightTemperature, p.highlights,                         // color
      p.clarity, p.haloGuard, p.lutStrength, static_cast<float>(p.lutSize),                          // detail
      p.domainMin[0], p.domainMin[1], p.domainMin[2], 0.0f,                                          // domainLo
      p.domainMax[0], p.domainMax[1], p.domainMax[2], 0.0f,                                          // domainHi
      p.borderRgb[0], p.borderRgb[1], p.borderRgb[2], p.borderWidth,                                 // border
      p.outsideDim, p.feather, static_cast<float>(p.lensCrosshair), p.whiteLimit,                    // style
      p.whiteBalance, p.edgeGlow, 0.0f, 0.0f,                                                        // extra
  };
}

std::array<std::uint8_t, 160> settings_bytes(const SettingsSlots& slots) {
  std::array<std::uint8_t, 160> bytes;
  static_assert(sizeof(SettingsSlots) == 160);
  std::memcpy(bytes.data(), slots.data(), bytes.size());
  return bytes;
}

}  // namespace visual_engine
