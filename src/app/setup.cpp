#include "app/setup.h"

#include <cstdint>
#include <optional>

#include "modules/crosshair/crosshair.h"
#include "modules/emergency/emergency.h"
#include "app/metrics_links.h"
#include "app/states.h"
#include "modules/cloud/backup.h"
#include "platform/platform.h"

namespace app {

namespace {

constexpr std::uint32_t kClickThroughStyleMask = 0x7F3BFFFF;  // without caption and sizing frame
constexpr std::uint32_t kClickThroughExStyle =
    platform::window_style::ex_no_activate | platform::window_style::ex_layered |
    platform::window_style::ex_tool_window | platform::window_style::ex_transparent;
constexpr std::uint32_t kFrameRefresh = platform::window_pos::no_size | platform::window_pos::no_move |
                                        platform::window_pos::no_zorder | platform::window_pos::no_activate |
                                        platform::window_pos::frame_changed;

// A rule step whose failure is dropped; the others return theirs and end the start.
void ignore(const shell::Result<void>&) {}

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

shell::Result<void> focus_overlay_rules(const shell::AppHandle& app) {
  auto window = app.window("effects-overlay");
  if (!window) return {};
  if (auto r = window->set_ignore_cursor_events(true); !r) return r;
  return window->hide();
}

void apply_click_through(const shell::AppHandle& app, const shell::Window& window) {
  auto handle = window.native_handle();
  if (!handle || *handle == 0) return;
  make_click_through(app.state<platform::Platform>().desktop, *handle);
}

shell::Result<void> crosshair_overlay_rules(const shell::AppHandle& app) {
  auto window = app.window("overlay");
  if (!window) return {};
  if (auto r = window->set_title(""); !r) return r;
  if (auto r = window->set_decorations(false); !r) return r;
  if (auto r = window->set_shadow(false); !r) return r;
  if (auto r = window->set_resizable(false); !r) return r;
  if (auto r = window->set_always_on_top(true); !r) return r;
  auto monitor = window->current_monitor();
  if (monitor && *monitor) {
    ignore(window->set_position(crosshair_overlay_position(**monitor)));
    ignore(window->set_size(shell::PhysicalSize{kCrosshairOverlaySize, kCrosshairOverlaySize}));
  }
  apply_click_through(app, *window);
  if (auto r = window->set_ignore_cursor_events(true); !r) return r;
  ignore(window->hide());
  return {};
}

shell::Result<void> main_window_icon(const shell::AppHandle& app) {
  auto window = app.window("main");
  if (!window) return {};
  return window->set_icon(shell::render_application_mark(kMainIconSize));
}

// "fps-overlay" and "clock-overlay".
shell::Result<void> metrics_overlay_rules(const shell::AppHandle& app, std::string_view label) {
  auto window = app.window(label);
  if (!window) return {};
  ignore(window->set_decorations(false));
  ignore(window->set_shadow(false));
  apply_click_through(app, *window);
  if (auto r = window->set_ignore_cursor_events(true); !r) return r;
  ignore(window->hide());
  return {};
}

shell::Result<void> game_panel_rules(const shell::AppHandle& app) {
  // Exists here only when the panel module has already opened it.
  auto window = app.window("game-panel");
  if (!window) return {};
  return window->set_ignore_cursor_events(true);
}

}  // namespace

shell::Result<void> setup_app(const shell::AppHandle& app, Arguments args) {
  // An interrupted Vision filter reset, the schedule loaded, the night thread started.
  night::init_night(app);

  if (auto r = create_tray_icon(app); !r) return r;
  if (auto r = focus_overlay_rules(app); !r) return r;

  // Module start-ups, in this order, each outcome unchecked (a module thread that cannot be
  // created is a start error of its own module).
  cloud::start_cloud_uploader(app);
  activity::init_overlays(app);
  game_overlay::spawn_panel_thread(app, [app] { (void)activity::refresh_overlays(app); });
  system_metrics::start_metrics(app.state<system_metrics::MetricsState>(), metrics_thread_links(app));
  screenfit::start_screenfit(app);
  // and then:
  // The optimizer settings loaded, the active power plan named, the boost monitor started.
  optimizer::start_optimizer(app);
  // The full-screen colour effect is prepared below.

  // The motion engine's port on this machine, for as long as the program lives.
  generation::install_program_port(app);

  {
    auto& night = app.state<night::NightState>();
    (void)night::magnification_ready(night.magnification, app.state<platform::Platform>().display_color);
  }

  for (std::string_view shortcut : kFixedShortcuts) {
    ignore(app.shortcuts().register_shortcut(shortcut));
  }

  if (auto r = crosshair_overlay_rules(app); !r) return r;
  if (auto r = main_window_icon(app); !r) return r;
  if (auto r = metrics_overlay_rules(app, "fps-overlay"); !r) return r;
  if (auto r = metrics_overlay_rules(app, "clock-overlay"); !r) return r;
  if (auto r = game_panel_rules(app); !r) return r;

  if (!has_tray_arg(args)) show_main_window(app);
  return {};
}

void on_window_event(const shell::AppHandle& app, const shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
  const std::string& label = window.label();
  if (label == "main") {
    // The program lives on in the tray.
    event.prevent_close();
    ignore(window.hide());
  } else if (label == "fps-overlay") {
    event.prevent_close();
    (void)activity::set_hud_edit_mode(app, false);
  } else if (label == "game-panel") {
    event.prevent_close();
    game_overlay::hide_panel(app);
  }
}

void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event) {
  if (event.button != shell::MouseButton::Left) return;
  const bool released_click =
      event.kind == shell::TrayIconEvent::Kind::Click && event.button_state == shell::MouseButtonState::Up;
  if (released_click || event.kind == shell::TrayIconEvent::Kind::DoubleClick) show_main_window(app);
}

void show_main_window(const shell::AppHandle& app) {
  auto window = app.window("main");
  if (!window) return;
  ignore(window->show());
  ignore(window->unminimize());
  ignore(window->set_focus());
}

void make_click_through(platform::Desktop& desktop, platform::WindowHandle window) {
  using platform::WindowLong;
  // GetWindowLongW answers 0 on failure, and the style is written from that.
  auto style = desktop.window_long(window, WindowLong::style);
  (void)desktop.set_window_long(window, WindowLong::style,
                                ((style ? *style : 0) & kClickThroughStyleMask) | platform::window_style::popup);
  auto ex_style = desktop.window_long(window, WindowLong::ex_style);
  (void)desktop.set_window_long(window, WindowLong::ex_style, (ex_style ? *ex_style : 0) | kClickThroughExStyle);
  (void)desktop.extend_frame_into_client_area(window);
  (void)desktop.set_window_pos(window, platform::Rect{}, kFrameRefresh);
}

}  // namespace app
