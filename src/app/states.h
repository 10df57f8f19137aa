#pragma once
// The module states, one per module, registered at start in a fixed order and found by type for
// the rest of the process (looking up a type that was never registered ends the process).

#include "modules/activity/activity.h"
#include "modules/crosshair/crosshair.h"
#include "modules/hotkeys/hotkeys.h"
#include "modules/cloud/cloud.h"
#include "modules/effects/effects.h"
#include "modules/experience/experience.h"
#include "modules/frames/frames.h"
#include "modules/game_overlay/game_overlay.h"
#include "modules/generation/generation.h"
#include "modules/night/night.h"
#include "modules/optimizer/optimizer.h"
#include "platform/platform.h"
#include "modules/screenfit/screenfit.h"
#include "shell/app.h"
#include "modules/system_metrics/system_metrics.h"
#include "modules/updater/updater.h"
#include "modules/visual_capture/visual_capture.h"

namespace app {

// Registers the sixteen states with their initial values, in this order: night, activity,
// effects, ScreenFit, zoom, motion smoothing, cloud, frames, game panel, metrics, crosshair,
// hotkeys, updater, experience category, key-binding recording, optimizer.
// The zoom module gets the native visual engine over the platform.
void register_module_states(shell::Builder& builder, platform::Platform& platform);

// The test control channel's operations on the module states:
//   {"op":"zoom_last_present"}  the lens's last drawn present: {"width", "height", "picture" (PNG),
//                               "source" (PNG of the captured frame it was drawn from),
//                               "settings" (its 160 constant-buffer bytes)}, each Base64
//   {"op":"motion_last_present"} the motion blur's last drawn present: {"width", "height", "picture"
//                               (PNG), "current" and "previous" (PNGs of the history pair it was
//                               drawn from; "previous" empty: black), "withFlow" (false: the blur
//                               alone), "settings" (the four flow passes' and the blur's 32
//                               constant-buffer bytes, in that order), "flowWidth", "flowHeight",
//                               "flow" (the finest flow the blur read: RGBA 32-bit floats, rows
//                               top to bottom; empty without flow)}, pictures, settings and flow Base64
void register_control_operations(shell::Builder& builder);

// Typed look-ups for the metrics, Vision and ScreenFit modules.
inline HotkeyState& hotkey_state(const shell::AppHandle& app) { return app.state<HotkeyState>(); }
inline generation::GenerationState& generation_state(const shell::AppHandle& app) {
  return app.state<generation::GenerationState>();
}
inline visual_capture::VisualState& visual_state(const shell::AppHandle& app) {
  return app.state<visual_capture::VisualState>();
}
inline effects::EffectsState& effects_state(const shell::AppHandle& app) { return app.state<effects::EffectsState>(); }
inline optimizer::OptimizerState& optimizer_state(const shell::AppHandle& app) {
  return app.state<optimizer::OptimizerState>();
}
inline screenfit::ScreenFitState& screenfit_state(const shell::AppHandle& app) {
  return app.state<screenfit::ScreenFitState>();
}

}  // namespace app
