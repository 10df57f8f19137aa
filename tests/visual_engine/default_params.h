#pragma once
// The engine parameters that the default zoom settings give, with the lens on.
#include "visual_engine/visual_engine.h"

inline VisualParams default_visual_params() {
  VisualParams p{};
  p.zoom = 1;
  p.mode = 1;
  p.hotkeyVk = 0x77;  // F8
  p.scale = 2;
  p.width = 0.4f;
  p.height = 0.45f;
  p.x = 0.5f;
  p.y = 0.5f;
  p.duration = 160;
  p.releaseDuration = 160;
  p.haloGuard = 0.75f;
  p.compareVk = 0x79;  // F10
  p.wheelStep = 0.25f;
  p.cycleVk = 0x78;  // F9
  p.stepCount = 3;
  p.steps[0] = 1.5f;
  p.steps[1] = 2;
  p.steps[2] = 3;
  p.steps[3] = 1;
  p.steps[4] = 1;
  p.domainMax[0] = p.domainMax[1] = p.domainMax[2] = 1;
  p.arrowSpeed = 1;
  p.borderRgb[0] = 240 / 255.0f;
  p.borderRgb[1] = 100 / 255.0f;
  p.borderRgb[2] = 105 / 255.0f;
  p.whiteLimit = 1;
  return p;
}
