#pragma once
// The module states, one per module, registered at start in a fixed order and found by type for
// the rest of the process (looking up a type that was never registered ends the process).

#include "activity/activity.h"
#include "app/crosshair.h"
#include "app/hotkeys.h"
#include "cloud/cloud.h"
#include "effects/effects.h"
#include "experience/experience.h"
#include "frames/frames.h"
#include "game_overlay/game_overlay.h"
#include "generation/generation.h"
#include "night/night.h"
#include "optimizer/optimizer.h"
#include "platform/platform.h"
#include "screenfit/screenfit.h"
#include "shell/app.h"
#include "system_metrics/system_metrics.h"
#include "updater/updater.h"
#include "visual_capture/visual_capture.h"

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
