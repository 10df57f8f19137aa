// The engine's own check of VisualParams. Its ranges are wider than the core's in places; the
// core's checks run first, so these only guard the engine against a record it cannot draw.
#include <cmath>
#include <cstdint>

#include "visual_engine/visual_engine.h"

namespace {

bool finite(float v) { return std::isfinite(v); }
// Both bounds are inclusive, and NaN or an infinity fails whatever the bounds are.
bool within(float v, float lo, float hi) { return finite(v) && v >= lo && v <= hi; }

bool valid(const VisualParams& p) {
  const float floats[] = {p.scale, p.width, p.height, p.x, p.y, p.duration, p.sharpness, p.shadows,
                          p.releaseDuration, p.clarity, p.haloGuard, p.vibrance, p.shadowTemperature,
                          p.highlightTemperature, p.highlights, p.lutStrength, p.wheelStep, p.arrowSpeed,
                          p.borderRgb[0], p.borderRgb[1], p.borderRgb[2], p.borderWidth, p.outsideDim,
                          p.feather, p.whiteLimit, p.whiteBalance, p.edgeGlow};
  for (float v : floats)
    if (!finite(v)) return false;
  // 0 stands for no table; a table has 2 to 33 entries along each axis.
  if (p.lutSize != 0 && (p.lutSize < 2 || p.lutSize > 33)) return false;
  for (int c = 0; c < 3; ++c) {
    if (!finite(p.domainMin[c]) || !finite(p.domainMax[c])) return false;
    // The span of each channel must not vanish, because table lookups divide by it. With minimum
    // and maximum both 0.5 a record fails when lutSize is 17 but passes when it is 0.
    if (p.lutSize != 0 && !(p.domainMax[c] - p.domainMin[c] >= 0.0001f)) return false;
  }
  // The modifier sets are three-bit masks, hence 7. A cycle or compare key of 0 is accepted here,
  // unlike the main hotkey below, which must be at least 1.
  if (p.stepCount > 5 || p.wheelZoom > 1 || p.cycleMods > 7 || p.compareMods > 7 || p.cycleVk > 254 ||
      p.compareVk > 254)
    return false;
  // Only the first stepCount entries are checked, so later ones may hold anything. The limit of 5
  // above has to come first because stepCount bounds this loop.
  for (std::uint32_t i = 0; i < p.stepCount; ++i)
    if (!within(p.steps[i], 1, 5)) return false;
  if (p.arrowZoom > 1 || p.lensCrosshair > 1) return false;
  if (!within(p.arrowSpeed, 0, 4) || !within(p.borderWidth, 0, 12) || !within(p.outsideDim, 0, 0.85f) ||
      !within(p.feather, 0, 40) || !within(p.whiteLimit, 0, 1) || !within(p.whiteBalance, -1, 1) ||
      !within(p.edgeGlow, 0, 1))
    return false;
  for (float v : p.borderRgb)
    if (!within(v, 0, 1)) return false;
  if (p.zoom > 1 || p.mode > 2 || p.anchor > 3 || p.trigger > 1) return false;
  if (p.hotkeyVk < 1 || p.hotkeyVk > 254 || p.hotkeyMods > 7) return false;
  return within(p.scale, 1, 5) && within(p.width, 0.15f, 1) && within(p.height, 0.15f, 1) && within(p.x, 0, 1) &&
         within(p.y, 0, 1) && within(p.duration, 0, 500) && within(p.sharpness, 0, 1) && within(p.shadows, 0, 1) &&
         within(p.releaseDuration, 0, 500) && within(p.clarity, 0, 1) && within(p.haloGuard, 0, 1) &&
         within(p.vibrance, 0, 1) && within(p.shadowTemperature, -1, 1) && within(p.highlightTemperature, -1, 1) &&
         within(p.highlights, 0, 1) && within(p.lutStrength, 0, 1) && within(p.wheelStep, 0, 1);
}

// Tells whether any setting changes the picture's colours or edges. haloGuard alone does not
// count, nor does a table at strength 0, and whiteLimit counts only strictly between 0 and 1. The
// record's ranges are not checked here.
bool have_effect(const VisualParams& p) {
  return p.sharpness > 0 || p.shadows > 0 || p.clarity > 0 || p.vibrance > 0 || p.shadowTemperature != 0 ||
         p.highlightTemperature != 0 || p.highlights > 0 || (p.whiteLimit > 0 && p.whiteLimit < 1) ||
         p.whiteBalance != 0 || p.edgeGlow > 0 || (p.lutSize != 0 && p.lutStrength > 0);
}

}  // namespace

// A null record answers 0, the same as an invalid one.
extern "C" int32_t visual_params_valid(const VisualParams* params) { return params && valid(*params) ? 1 : 0; }

extern "C" int32_t visual_params_have_effect(const VisualParams* params) {
  return params && have_effect(*params) ? 1 : 0;
}
