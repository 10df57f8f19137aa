/*
 * Carries out the one-time setup, where the first failed step ends the sequence and its error is
 * returned, and keeps three windows from closing on a close request, giving each its own reaction
 * instead.
 */
#include "app/setup.h"

#include "app/links.h"
#include "app/modules.h"
#include "modules/frames/frames.h"
#include "modules/activity/activity.h"
#include "modules/emergency/emergency.h"
#include "modules/game_overlay/game_overlay.h"
#include "shell/window_labels.h"

namespace app {

namespace {

shell::Result<void> main_window_icon(const shell::AppHandle& app) {
  auto window = app.window(shell::labels::kMain);
  // No main window counts as success, so the setup goes on without an icon.
  if (!window) return {};
  return window->set_icon(shell::render_application_mark(kMainIconSize));
}

}  // namespace

shell::Result<void> setup_app(const shell::AppHandle& app, Arguments args, const modules::Needs& needs) {
  // Set before start_modules, so that what it starts already finds the ringer in place.
  app.state<frames::FramesState>().started = cycles_ringer(app);
  if (auto r = start_modules(app, needs); !r) return r;
  if (auto r = main_window_icon(app); !r) return r;
  // With the tray argument the window stays hidden, as it was created.
  if (!has_tray_arg(args)) emergency::show_main_window(app);
  return {};
}

void on_window_event(const shell::AppHandle& app, const shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
  const std::string& label = window.label();
  if (label == shell::labels::kMain) {
    // The program lives on in the tray.
    event.prevent_close();
    (void)window.hide();
  } else if (label == shell::labels::kHud) {
    event.prevent_close();
    (void)activity::set_hud_edit_mode(app, false);
  } else if (label == shell::labels::kGamePanel) {
    event.prevent_close();
    game_overlay::hide_panel(app);
  }
}

}  // namespace app
