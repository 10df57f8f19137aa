#include "app/commands.h"

#include <vector>

#include "activity/activity.h"
#include "app/crosshair.h"
#include "app/hotkeys.h"
#include "app/metrics_export.h"
#include "app/metrics_links.h"
#include "app/setup.h"
#include "app/running_games.h"
#include "color_lut/color_lut.h"
#include "color_lut/records.h"
#include "effects/effects.h"
#include "experience/experience.h"
#include "frames/frames.h"
#include "game_overlay/game_overlay.h"
#include "generation/generation.h"
#include "night/night.h"
#include "platform/platform.h"
#include "startup/startup.h"
#include "visual_capture/visual_capture.h"

namespace app {

const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
  if (name.size() < kShortestCommandName || name.size() > kLongestCommandName) return nullptr;
  for (const CommandRow& row : table) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

bool dispatch(std::span<const CommandRow> table, shell::CommandRequest& request) {
  const CommandRow* row = find_command(table, request.command);
  if (!row) return false;
  if (row->runs == Runs::ui) {
    row->on_ui(request);
  } else {
    shell::spawn_command(request, row->as_task);
  }
  return true;
}

namespace {

// A frame-capture task whose body takes the calling window's label and no argument.
template <shell::Task<shell::Result<void>> (*Body)(shell::AppHandle, std::string)>
shell::Task<void> frame_task_of_caller(shell::CommandRequest request) {
  shell::Arguments args(request);
  auto app = args.app();
  auto window = args.window();
  if (args.failed()) co_return;
  std::string caller = window->label();
  auto outcome = co_await Body(app, std::move(caller));
  answer(request.reply, outcome);
}

}  // namespace

std::span<const CommandRow> command_table() {
  // One row per command, grouped by the module that owns the operation. A row is added by the
  // change that builds its operation.
  static const std::vector<CommandRow> table = {
      // Application core: crosshair, running games, HUD and export, hotkeys, experience, binding,
      // start with Windows.
      {"load_config",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         if (args.failed()) return;
         auto document = load_config(app);
         if (document) {
           request.reply.resolve_json(std::move(*document));
         } else {
           request.reply.reject(document.error());
         }
       }},
      {"save_config",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         auto config = args.any("config");
         if (args.failed()) return;
         answer(request.reply, save_config(app, window->label(), *config));
       }},
      {"apply_crosshair",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto* state = args.state<CrosshairState>();
         auto config = args.record<CrosshairConfig>("config", crosshair_config_from_value);
         if (args.failed()) return;
         answer(request.reply, apply_crosshair(app, *state, *config));
       }},
      {"get_crosshair_config",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto* state = args.state<CrosshairState>();
         if (args.failed()) return;
         answer(request.reply, get_crosshair_config(*state));
       }},
      {"set_overlay_visible",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto visible = args.boolean("visible");
         if (args.failed()) return;
         answer(request.reply, set_overlay_window_visible(app, *visible));
       }},
      {"get_running_games",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto candidates = args.strings("candidates");
         if (args.failed()) return;
         answer(request.reply, get_running_games(app, *candidates));
       }},
      {"set_hotkeys",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto settings = args.record<HotkeySettings>("settings", hotkey_settings_from_value);
         if (args.failed()) return;
         answer(request.reply, set_hotkeys(app, *settings));
       }},
      {"experience_get",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         if (args.failed()) return;
         answer(request.reply, shell::Result<std::string>(experience::experience_get(app)));
       }},
      {"experience_set",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         auto mode = args.string("mode");
         if (args.failed()) return;
         answer(request.reply, experience::experience_set(
                                   app, window->label(), *mode, [&app] { visual_capture::stop_capture(app); },
                                   [&app] { return set_overlay_window_visible(app, false); },
                                   [&app] { return activity::refresh_overlays(app); }));
       }},
      {"binding_recording",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         auto id = args.string("id");
         auto recording = args.boolean("recording");
         if (args.failed()) return;
         answer(request.reply, experience::binding_recording(app, window->label(), *id, *recording));
       }},
      {"startup_set",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto window = args.window();
         auto enabled = args.boolean("enabled");
         if (args.failed()) return;
         auto& system = request.app.state<platform::Platform>();
         answer(request.reply, startup::startup_set(window->label(), *enabled, system.registry, system.processes));
       }},
      {"startup_status",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto window = args.window();
         if (args.failed()) return;
         auto& system = request.app.state<platform::Platform>();
         answer(request.reply, startup::startup_status(window->label(), system.registry, system.processes));
       }},
      // Metrics, HUD overlays and the in-game panel.
      {"update_fps_overlay",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto metrics = args.record<system_metrics::Sample>("metrics", system_metrics::sample_from_value);
         if (args.failed()) return;
         answer(request.reply, app.emit_to_json(activity::kHudLabel, "metrics-update",
                                                system_metrics::serialize_sample(*metrics)));
       }},
      {"toggle_fps_overlay",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         if (args.failed()) return;
         const bool on = app.state<game_overlay::PanelState>().fps_overlay.load();
         answer(request.reply, game_overlay::set_fps_overlay_visible(app, !on));
       }},
      {"set_fps_overlay_visible",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto visible = args.boolean("visible");
         if (args.failed()) return;
         answer(request.reply, game_overlay::set_fps_overlay_visible(app, *visible));
       }},
      {"set_hud_edit_mode",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto enabled = args.boolean("enabled");
         if (args.failed()) return;
         answer(request.reply, activity::set_hud_edit_mode(app, *enabled));
       }},
      {"get_hud_edit_mode",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         if (args.failed()) return;
         answer(request.reply, shell::Result<bool>(app.state<activity::ActivityState>().edit_mode.load()));
       }},
      {"export_metrics",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto entries = args.record<std::vector<system_metrics::Sample>>("entries");
         if (args.failed()) return;
         answer(request.reply, export_metrics(app.state<platform::Platform>(), *entries));
       }},
      {"game_panel_open",
       [](shell::CommandRequest request) -> shell::Task<void> {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         auto full = args.boolean("full");
         if (args.failed()) co_return;
         std::string caller = window->label();
         const bool layout = *full;
         auto outcome = co_await game_overlay::game_panel_open(app, std::move(caller), layout);
         answer(request.reply, outcome);
       }},
      {"game_panel_close",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         if (args.failed()) return;
         answer(request.reply, game_overlay::game_panel_close(app, window->label()));
       }},
      {"game_panel_state",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         if (args.failed()) return;
         answer(request.reply, game_overlay::game_panel_state(app, window->label()));
       }},
      {"game_panel_focus",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         auto config = args.record<effects::EffectsConfig>("config", effects::config_from_value);
         if (args.failed()) return;
         answer(request.reply, game_overlay::game_panel_focus(app, window->label(), *config));
       }},
      {"game_panel_desktop",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         if (args.failed()) return;
         if (!game_overlay::is_control_window(window->label())) {
           request.reply.reject(game_overlay::kControlWindowRequiredText);
           return;
         }
         game_overlay::hide_panel(app);
         show_main_window(app);
         (void)app.emit_to("main", "open-metrics", json::Value());
         request.reply.resolve_null();
       }},
      {"game_panel_crosshair",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         auto enabled = args.boolean("enabled");
         if (args.failed()) return;
         if (!game_overlay::is_control_window(window->label())) {
           request.reply.reject(game_overlay::kControlWindowRequiredText);
           return;
         }
         auto shown = set_overlay_window_visible(app, *enabled);
         if (shown) (void)app.emit_to("main", "overlay-visibility-changed", json::Value(*enabled));
         answer(request.reply, shown);
       }},
      {"collect_metrics",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto* state = args.state<system_metrics::MetricsState>();
         if (args.failed()) return;
         answer(request.reply, system_metrics::collect_metrics(*state));
       }},
      {"metrics_settings",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto* state = args.state<system_metrics::MetricsState>();
         if (args.failed()) return;
         answer(request.reply, system_metrics::metrics_settings(*state));
       }},
      {"metrics_configure",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto* state = args.state<system_metrics::MetricsState>();
         auto settings = args.record<system_metrics::Settings>("settings", system_metrics::settings_from_value);
         if (args.failed()) return;
         answer(request.reply, system_metrics::metrics_configure(*state, app.state<platform::Platform>(), *settings,
                                                                 metrics_configure_links(app)));
       }},
      {"metrics_panel_visibility",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         auto* state = args.state<system_metrics::MetricsState>();
         auto visible = args.boolean("visible");
         if (args.failed()) return;
         answer(request.reply,
                system_metrics::metrics_panel_visibility(*state, app.state<platform::Platform>().clock, window->label(),
                                                         *visible, [&app] { frames::ensure_auto_collection(app); }));
       }},
      // Frame-rate capture.
      {"frame_status",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         if (args.failed()) return;
         auto status = frames::frame_status(app, window->label());
         if (status) {
           request.reply.resolve_json(frames::serialize_fps_status(*status));
         } else {
           request.reply.reject(status.error());
         }
       }},
      {"frame_targets",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         if (args.failed()) return;
         answer(request.reply, frames::frame_targets(app, window->label()));
       }},
      {"frame_stop",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         if (args.failed()) return;
         answer(request.reply, frames::frame_stop(app, window->label()));
       }},
      {"frame_start",
       [](shell::CommandRequest request) -> shell::Task<void> {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         auto pid = args.u32("pid");
         if (args.failed()) co_return;
         std::string caller = window->label();
         const std::uint32_t process = *pid;
         auto outcome = co_await frames::frame_start(app, std::move(caller), process);
         answer(request.reply, outcome);
       }},
      {"frame_start_auto", frame_task_of_caller<frames::frame_start_auto>},
      {"frame_restart_elevated", frame_task_of_caller<frames::frame_restart_elevated>},
      // Vision effects and capture engines.
      {"get_zoom_settings",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         if (args.failed()) return;
         answer(request.reply, visual_capture::get_zoom_settings(app, window->label()));
       }},
      {"save_zoom_settings",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         auto config = args.record<visual_capture::Config>("config", visual_capture::config_from_value);
         if (args.failed()) return;
         answer(request.reply, visual_capture::save_zoom_settings(app, window->label(), *config));
       }},
      {"start_visual_capture",
       [](shell::CommandRequest request) -> shell::Task<void> {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         auto target = args.string("target");
         auto config = args.record<visual_capture::Config>("config", visual_capture::config_from_value);
         if (args.failed()) co_return;
         answer(request.reply, co_await visual_capture::start_visual_capture(app, window->label(), std::move(*target),
                                                                             std::move(*config)));
       }},
      {"stop_visual_capture",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         if (args.failed()) return;
         answer(request.reply, visual_capture::stop_visual_capture(app));
       }},
      {"get_visual_capture_status",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         if (args.failed()) return;
         answer(request.reply, visual_capture::get_visual_capture_status(app, window->label()));
       }},
      {"get_visual_capture_targets",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         if (args.failed()) return;
         answer(request.reply, visual_capture::get_visual_capture_targets(app, window->label()));
       }},
      {"visual_preflight",
       [](shell::CommandRequest request) -> shell::Task<void> {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         auto target = args.string("target");
         if (args.failed()) co_return;
         answer(request.reply, co_await visual_capture::visual_preflight(app, window->label(), std::move(*target)));
       }},
      {"get_generation_targets",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         if (args.failed()) return;
         answer(request.reply, generation::get_generation_targets(app, window->label()));
       }},
      {"get_generation_status",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         if (args.failed()) return;
         answer(request.reply, generation::get_generation_status(app, window->label()));
       }},
      {"start_frame_generation",
       [](shell::CommandRequest request) -> shell::Task<void> {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         auto target = args.string("target");
         auto source_fps = args.u32("sourceFps");
         auto multiplier = args.u32("multiplier");
         if (args.failed()) co_return;
         answer(request.reply, co_await generation::start_frame_generation(app, window->label(), std::move(*target),
                                                                           *source_fps, *multiplier));
       }},
      {"stop_frame_generation",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         if (args.failed()) return;
         answer(request.reply, generation::stop_frame_generation(app));
       }},
      {"apply_display_filter",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto* state = args.state<night::NightState>();
         auto settings = args.record<night::VisionSettings>("settings", night::vision_settings_from_value);
         if (args.failed()) return;
         answer(request.reply, night::apply_display_filter(*state, request.app.state<platform::Platform>(), *settings));
       }},
      {"reset_display_filter",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto* state = args.state<night::NightState>();
         if (args.failed()) return;
         answer(request.reply, night::reset_display_filter(*state, request.app.state<platform::Platform>()));
       }},
      {"night_status",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto* state = args.state<night::NightState>();
         if (args.failed()) return;
         answer(request.reply, night::night_status(*state, request.app.state<platform::Platform>()));
       }},
      {"night_settings",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto* state = args.state<night::NightState>();
         auto settings = args.record<night::Settings>("settings", night::settings_from_value);
         if (args.failed()) return;
         answer(request.reply, night::night_settings(*state, request.app.state<platform::Platform>(), *settings));
       }},
      {"night_pause",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto* state = args.state<night::NightState>();
         if (args.failed()) return;
         answer(request.reply, night::night_pause(*state, request.app.state<platform::Platform>()));
       }},
      {"night_manual_override",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto* state = args.state<night::NightState>();
         if (args.failed()) return;
         answer(request.reply, night::night_manual_override(*state, request.app.state<platform::Platform>()));
       }},
      {"set_monitor_vcp",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto window = args.window();
         auto code = args.u8("code");
         auto value = args.u32("value");
         if (args.failed()) return;
         answer(request.reply,
                night::set_monitor_vcp(request.app.state<platform::Platform>(), window->label(), *code, *value));
       }},
      {"get_visual_effects",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         if (args.failed()) return;
         answer(request.reply, effects::get_visual_effects(app));
       }},
      {"set_visual_effects",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         auto window = args.window();
         auto config = args.record<effects::EffectsConfig>("config", effects::config_from_value);
         if (args.failed()) return;
         answer(request.reply, effects::set_visual_effects(app, window->label(), *config));
       }},
      {"hide_visual_effects",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto app = args.app();
         if (args.failed()) return;
         effects::hide_visual_effects(app);
         request.reply.resolve_null();
       }},
      {"import_color_lut",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto window = args.window();
         auto text = args.string("text");
         if (args.failed()) return;
         auto lut = color_lut::import_color_lut(window->label(), *text);
         if (auto* refused = std::get_if<std::string>(&lut)) {
           request.reply.reject(*refused);
         } else {
           request.reply.resolve_json(color_lut::serialize_lut(std::get<color_lut::Lut>(lut)));
         }
       }},
      // Game boost and ScreenFit.
      // Online services.
  };
  return table;
}

bool invoke_handler(shell::CommandRequest& request) { return dispatch(command_table(), request); }

}  // namespace app
