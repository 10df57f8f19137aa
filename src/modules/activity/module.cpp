/*
 * Ties the overlays into the program's lifecycle through one descriptor of callbacks. They
 * register the shared ActivityState, prepare both windows, run the first refresh and hide
 * everything at exit. The state must be registered before start or exit runs, as both reach it
 * through the app handle.
 */
#include "modules/activity/activity.h"
#include "modules/module.h"
#include "shell/app.h"
#include "platform/platform.h"
#include "shell/overlay_style.h"
#include "shell/window_labels.h"

namespace activity {
namespace {

void register_state(shell::Builder& builder, const modules::Needs&) { builder.manage<ActivityState>(); }

// init_overlays drops the refresh result, so a missing overlay does not fail the start.
shell::Result<void> start(const shell::AppHandle& app, const modules::Needs&) {
  init_overlays(app);
  return {};
}

// "fps-overlay" and "clock-overlay": undecorated, click-through, hidden.
shell::Result<void> overlay_rules(const shell::AppHandle& app, std::string_view label) {
  auto window = app.window(label);
  // A missing window counts as success.
  if (!window) return {};
  (void)window->set_decorations(false);
  (void)window->set_shadow(false);
  shell::apply_click_through(app.state<platform::Platform>().desktop, *window);
  // Only this step can fail the setup; the other results are ignored.
  if (auto r = window->set_ignore_cursor_events(true); !r) return r;
  (void)window->hide();
  return {};
}

shell::Result<void> place_windows(const shell::AppHandle& app) {
  if (auto r = overlay_rules(app, shell::labels::kHud); !r) return r;
  return overlay_rules(app, shell::labels::kClock);
}

// The HUD and clock overlays close for good.
void exit(const shell::AppHandle& app) { hide_overlays_for_exit(app); }

}  // namespace

const modules::Descriptor descriptor{.name = "activity",
                                     .register_state = register_state,
                                     .start = start,
                                     .place_windows = place_windows,
                                     .exit = exit};

}  // namespace activity
