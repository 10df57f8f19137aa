/*
 * Checks the vignette settings, then applies them in a fixed order: window lookup, placement,
 * storing, page event, show or hide. Bad input is refused before anything changes, while a later
 * failure runs the common hide step. The stored settings sit behind one lock, which applying,
 * hiding and reading each take for themselves.
 */
#include "modules/effects/effects.h"

#include <cmath>

#include "modules/visual_capture/visual_capture.h"
#include "shell/window_labels.h"

namespace effects {
namespace {

using shell::failure;

// Both bounds are inclusive: a radius of 85 passes, 85.5 does not, and NaN or infinity is refused.
bool within(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

bool known_shape(std::string_view shape) { return shape == "circle" || shape == "ellipse" || shape == "rectangle"; }

// Steps 3 on: the first failure ends the apply.
shell::Result<void> show_focus(const shell::AppHandle& app, const EffectsConfig& config) {
  auto window = app.window(shell::labels::kFocus);
  if (!window) return failure(kNoWindowText);
  if (auto r = window->set_ignore_cursor_events(true); !r) return r;
  if (config.focus) {
    auto monitor = window->primary_monitor();
    if (!monitor) return failure(monitor.error());
    if (!*monitor) return failure(kNoMonitorText);
    if (auto r = window->set_position((*monitor)->position); !r) return r;
    if (auto r = window->set_size((*monitor)->size); !r) return r;
  }
  {
    // Storing waits until placement has succeeded, and the scope frees the lock before the page is
    // told and the window shown.
    auto held = app.state<EffectsState>().config.lock();
    if (!held) return failure(kBusyText);
    **held = config;
  }
  if (auto r = app.emit_to_json(shell::labels::kFocus, "effects-update", serialize_config(config)); !r) return r;
  return config.focus ? window->show() : window->hide();
}

}  // namespace

shell::Result<void> apply_focus(const shell::AppHandle& app, const EffectsConfig& config) {
  if (!within(config.focusRadius, 25, 85) || !within(config.dim, 0, 70)) return failure(kBadParametersText);
  if (!known_shape(config.shape) || !within(config.x, 0, 100) || !within(config.y, 0, 100) ||
      !within(config.softness, 0, 40)) {
    return failure(kBadShapeText);
  }
  auto shown = show_focus(app, config);
  // show_focus has released the lock by now, so the hide step can take it again.
  if (!shown) hide_visual_effects(app);
  return shown;
}

void hide_visual_effects(const shell::AppHandle& app) {
  // The counter moves first, so a zoom start waiting for its engine gives up.
  visual_capture::stop_capture(app);
  if (auto window = app.window(shell::labels::kFocus)) (void)window->hide();
  // Only the focus flag is cleared; radius, dim and shape stay in the payload. Without the lock no
  // event goes out.
  if (auto held = app.state<EffectsState>().config.lock()) {
    (*held)->focus = false;
    (void)app.emit_to_json(shell::labels::kMain, "effects-hidden", serialize_config(**held));
  }
}

shell::Result<EffectsConfig> get_visual_effects(const shell::AppHandle& app) {
  auto held = app.state<EffectsState>().config.lock();
  if (!held) return failure(kUnavailableText);
  return **held;
}

shell::Result<void> set_visual_effects(const shell::AppHandle& app, const EffectsConfig& config) {
  return apply_focus(app, config);
}

}  // namespace effects
