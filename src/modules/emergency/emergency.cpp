#include "modules/emergency/emergency.h"

#include "modules/activity/activity.h"
#include "modules/crosshair/crosshair.h"
#include "modules/effects/effects.h"
#include "modules/frames/frames.h"
#include "modules/game_overlay/game_overlay.h"
#include "modules/generation/generation.h"
#include "modules/night/night.h"
#include "modules/optimizer/optimizer.h"
#include "platform/platform.h"
#include "shell/window_labels.h"

namespace emergency {

namespace {

void hide_window(const shell::AppHandle& app, std::string_view label) {
  if (auto window = app.window(label)) (void)window->hide();
}

// The HUD stays hidden until it is switched on again; its edit mode ends.
void hide_hud(const shell::AppHandle& app) {
  auto& activity = app.state<activity::ActivityState>();
  activity.hud_hidden = true;
  activity.edit_mode = false;
}

// The steps both forms share, after the HUD flags, in this order.
void stop_modules(const shell::AppHandle& app) {
  (void)activity::refresh_overlays(app);
  (void)night::reset_display_filter(app);
  game_overlay::hide_panel(app);
  (void)game_overlay::set_fps_overlay_visible(app, false);
  frames::stop_collection_for_user(app);
  effects::hide_visual_effects(app);  // the zoom engine stopped, the Focus overlay hidden
}

void announce_panic(const shell::AppHandle& app) { (void)app.emit_to(shell::labels::kMain, "pylar-panic-hide", json::Value()); }

void announce_crosshair_off(const shell::AppHandle& app) {
  (void)app.emit_to(shell::labels::kMain, "overlay-visibility-changed", json::Value(false));
}

void quit(const shell::AppHandle& app) {
  activity::hide_overlays_for_exit(app);
  app.state<night::NightState>().stop = true;
  (void)night::reset_display_filter(app);
  // Throttled processes and the power plan restored before the exit; the exit step's own
  // shutdown then finds nothing left to undo.
  optimizer::shutdown(app);
  app.exit(0);
}

}  // namespace

void emergency_hide_tray_form(const shell::AppHandle& app) {
  hide_hud(app);
  stop_modules(app);
  announce_panic(app);
  hide_window(app, shell::labels::kCrosshair);
  hide_window(app, shell::labels::kHud);
  hide_window(app, shell::labels::kClock);
  announce_crosshair_off(app);
}

void emergency_hide_shortcut_form(const shell::AppHandle& app) {
  hide_window(app, shell::labels::kCrosshair);
  hide_window(app, shell::labels::kHud);
  hide_hud(app);
  stop_modules(app);
  // The counter moves first, so a motion engine start in flight gives up; then the worker stops.
  generation::stop_motion(app);
  announce_panic(app);
  if (auto main = app.window(shell::labels::kMain); main && main->show()) (void)main->set_focus();
  announce_crosshair_off(app);
}

void on_tray_menu_event(const shell::AppHandle& app, std::string_view item) {
  if (item == kMenuOpen) {
    show_main_window(app);
  } else if (item == kMenuHide) {
    emergency_hide_tray_form(app);
  } else if (item == kMenuNightPause) {
    (void)night::night_pause(app.state<night::NightState>(), app.state<platform::Platform>());
  } else if (item == kMenuQuit) {
    quit(app);
  }
}

shell::Result<void> create_tray_icon(const shell::AppHandle& app) {
  // Created in this order: open, hide, quit, night pause; shown in the order of the menu.
  shell::MenuItem open{std::string(kMenuOpen), "Открыть Pylarix", true, std::nullopt};
  shell::MenuItem hide{std::string(kMenuHide), "Скрыть все эффекты", true, std::nullopt};
  shell::MenuItem quit{std::string(kMenuQuit), "Выйти", true, std::nullopt};
  shell::MenuItem night_pause{std::string(kMenuNightPause), "Ночной Vision: пауза до завтра", true, std::nullopt};

  shell::TrayIconOptions options;
  options.id = std::string(kTrayIconId);
  options.icon = app.context().default_window_icon;  // none when the context has none
  options.tooltip = std::string(kTrayTooltip);
  options.menu = {open, hide, night_pause, quit};
  options.show_menu_on_left_click = false;
  options.on_icon_event = [app](const shell::TrayIconEvent& event) { on_tray_icon_event(app, event); };
  options.on_menu_event = [app](const std::string& item) { on_tray_menu_event(app, item); };
  return app.tray().create(std::move(options));
}

void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event) {
  if (event.button != shell::MouseButton::Left) return;
  const bool released_click =
      event.kind == shell::TrayIconEvent::Kind::Click && event.button_state == shell::MouseButtonState::Up;
  if (released_click || event.kind == shell::TrayIconEvent::Kind::DoubleClick) show_main_window(app);
}

void show_main_window(const shell::AppHandle& app) {
  auto window = app.window(shell::labels::kMain);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace emergency
