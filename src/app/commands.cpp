/*
 * Takes a page's command from its name to the module operation behind it. invoke_handler hands the
 * request and the table to dispatch, which looks up the row and either runs its handler at once or
 * starts it as a task. The table is built on first use and shared by later requests; its lambdas
 * supply the callbacks, system parts and links that some operations need from elsewhere. A request
 * whose name has no row is left unanswered for the caller to deal with.
 */
#include "app/commands.h"

#include <vector>

#include "modules/activity/activity.h"
#include "modules/crosshair/crosshair.h"
#include "modules/hotkeys/hotkeys.h"
#include "modules/metrics_export/metrics_export.h"
#include "app/metrics_links.h"
#include "app/setup.h"
#include "app/window_rules.h"
#include "modules/emergency/emergency.h"
#include "modules/running_games/running_games.h"
#include "modules/changelog/changelog.h"
#include "modules/cloud/backup.h"
#include "modules/cloud/cloud.h"
#include "modules/cloud/restore.h"
#include "modules/color_lut/color_lut.h"
#include "modules/color_lut/records.h"
#include "modules/community/community.h"
#include "modules/effects/effects.h"
#include "modules/experience/experience.h"
#include "modules/frames/frames.h"
#include "modules/game_overlay/game_overlay.h"
#include "modules/generation/generation.h"
#include "modules/night/night.h"
#include "modules/optimizer/cleanup.h"
#include "modules/optimizer/optimizer.h"
#include "modules/optimizer/tweaks.h"
#include "platform/platform.h"
#include "modules/startup/startup.h"
#include "modules/updater/updater.h"
#include "modules/screenfit/screenfit.h"
#include "modules/visual_capture/visual_capture.h"
#include "shell/window_labels.h"

namespace app {

// Scans in table order and stops at the first match, so a second row with the same name would
// never run. The pointer refers into the caller's table and is valid only while that storage stays
// in place; the program's own table lives in a static vector that is not changed after it is
// built.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
  // Both limits are inclusive: cloud_list has 10 bytes and get_visual_capture_targets has 26, and
  // both pass. A new command with a shorter or longer name needs the constants in the header moved
  // too, or its row is never found.
  if (name.size() < kShortestCommandName || name.size() > kLongestCommandName) return nullptr;
  for (const CommandRow& row : table) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

bool dispatch(std::span<const CommandRow> table, shell::CommandRequest& request) {
  const CommandRow* row = find_command(table, request.command);
  if (!row) return false;
  // The row's constructor sets runs to match the handler it was given, and the other function
  // stays empty. Choosing by anything else could call an empty std::function, which throws.
  if (row->runs == Runs::ui) {
    row->on_ui(request);
  } else {
    // From here the answer comes from the task, so the true returned below says only that a row
    // was found, not that the operation has finished.
    shell::spawn_command(request, row->as_task);
  }
  return true;
}

namespace {

// The panel's "to the desktop" button: the main window on its metrics view in place of the panel.
shell::Result<void> game_panel_desktop(const shell::AppHandle& app) {
  // The panel goes first, then the main window comes up, and the event that opens its metrics view
  // is sent last, when the window has already been asked to show.
  game_overlay::hide_panel(app);
  emergency::show_main_window(app);
  (void)app.emit_to(shell::labels::kMain, "open-metrics", json::Value());
  // Reports success even when the event could not be sent: by then the windows have been switched,
  // and only the choice of view is lost.
  return {};
}

// The panel's crosshair switch; the main window's switch follows it.
shell::Result<void> game_panel_crosshair(const shell::AppHandle& app, bool enabled) {
  // The outcome is kept because it decides two things: whether the main window is told, and what
  // the panel gets as its answer.
  auto shown = crosshair::set_overlay_window_visible(app, enabled);
  // Sent only after the change succeeded, so a failed switch does not move the main window's
  // control to a state the overlay never took. A failed send is ignored and does not turn the
  // answer into a failure.
  if (shown) (void)app.emit_to(shell::labels::kMain, "overlay-visibility-changed", json::Value(enabled));
  return shown;
}

}  // namespace

// The table is a function-local static: the first call builds it, the language makes that safe
// against concurrent first calls, and later calls return a span over the same rows. Nothing
// changes the vector afterwards, so spans and row pointers taken from it stay valid while handlers
// run.
std::span<const CommandRow> command_table() {
  // Who may call, and what the others hear, where several rows share it.
  constexpr CallingWindow main_only = only(kMainWindow, kRequiresMainWindowText);
  constexpr CallingWindow control_windows = only(kControlWindows, kControlWindowRequiredText);
  // Accepts the same window as main_only and differs only in the refusal text. A rule pairs the
  // windows with the words, so each wording needs a constant of its own.
  constexpr CallingWindow zoom_main_only = only(kMainWindow, visual_capture::kMainWindowRequiredText);
  constexpr CallingWindow startup_main_only = only(kMainWindow, kOpenPylarixSettingsText);
  // An argument that fails to read is answered before the rule is judged. optimizer_toggle_boost
  // called from another window with an unreadable "enabled" therefore gets the argument's error,
  // not this text.
  constexpr CallingWindow optimizer_main_only = only(kMainWindow, kOptimizerControlOnlyInMainWindowText);
  constexpr CallingWindow library_main_only = only(kMainWindow, kLibraryOnlyInMainWindowText);
  constexpr CallingWindow update_main_only = only(kMainWindow, kUpdateOnlyInPylarixMainWindowText);

  // One row per command, grouped by the module that owns the operation. A row is added by the
  // change that builds its operation.
  static const std::vector<CommandRow> table = {
      // Application core: crosshair, running games, hotkeys, experience, binding, start with Windows.
      ui("load_config", [](const shell::AppHandle& app) { return as_json_text(crosshair::load_config(app)); }),
      ui("save_config", crosshair::save_config, caller_only(kControlWindows, kControlWindowRequiredText), "config"),
      ui("apply_crosshair", crosshair::apply_crosshair, "config"),
      ui("get_crosshair_config", crosshair::get_crosshair_config),
      ui("set_overlay_visible", crosshair::set_overlay_window_visible, "visible"),
      ui("get_running_games", running_games::get_running_games, "candidates"),
      ui("set_hotkeys", hotkeys::set_hotkeys, "settings"),
      ui("experience_get", experience::experience_get),
      ui("experience_set", [](const shell::AppHandle& app, std::string_view mode) {
           // The three callbacks hold app by reference, and that handle lives in the row's
           // argument tuple only until the operation has returned. They may be called during
           // experience_set but must not be kept for later.
           return experience::experience_set(app, mode, [&app] { visual_capture::stop_capture(app); },
                                             [&app] { return crosshair::set_overlay_window_visible(app, false); },
                                             [&app] { return activity::refresh_overlays(app); });
         }, only(kMainWindow, kCategoryChoiceInMainWindowText), "mode"),
      ui("binding_recording", overload<const shell::AppHandle&, std::string_view, bool>(experience::binding_recording),
         only(kControlWindows, experience::kBindingWindowUnavailableText), "id", "recording"),
      ui("startup_set", [](bool enabled, platform::Platform& system) {
           // The platform is a module state, found by its type and not by a key, so "enabled" is
           // the only argument the page sends. The operation gets just the registry and process
           // parts of it.
           return startup::startup_set(enabled, system.registry, system.processes);
         }, startup_main_only, "enabled"),
      ui("startup_status", [](platform::Platform& system) {
           // With no page argument the key count is 0 and the rule also stands at position 0, so
           // the calling window is read after the parameters and the check still takes place.
           return startup::startup_status(system.registry, system.processes);
         }, startup_main_only),
      // Metrics, HUD overlays and the in-game panel.
      ui("update_fps_overlay", [](const shell::AppHandle& app, const system_metrics::Sample& metrics) {
           // The page's record is read into a Sample and written out again, so the HUD receives
           // the form serialize_sample gives it and not the page's raw JSON.
           return app.emit_to_json(shell::labels::kHud, "metrics-update", system_metrics::serialize_sample(metrics));
         }, "metrics"),
      ui("toggle_fps_overlay", [](const shell::AppHandle& app, game_overlay::PanelState& panel) {
           // Asks for the opposite of the current flag through the same setter as
           // set_fps_overlay_visible: a stored false requests true. Both commands thus share one
           // path for showing and hiding the overlay.
           return game_overlay::set_fps_overlay_visible(app, !panel.fps_overlay.load());
         }),
      ui("set_fps_overlay_visible", game_overlay::set_fps_overlay_visible, "visible"),
      ui("set_hud_edit_mode", activity::set_hud_edit_mode, "enabled"),
      ui("get_hud_edit_mode", [](activity::ActivityState& activity) { return activity.edit_mode.load(); }),
      ui("export_metrics", metrics_export::export_metrics, "entries"),
      task("game_panel_open", game_overlay::game_panel_open, control_windows, "full"),
      ui("game_panel_close", game_overlay::game_panel_close, control_windows),
      ui("game_panel_state", game_overlay::game_panel_state, control_windows),
      ui("game_panel_focus", game_overlay::game_panel_focus, control_windows, "config"),
      ui("game_panel_desktop", game_panel_desktop, control_windows),
      ui("game_panel_crosshair", game_panel_crosshair, control_windows, "enabled"),
      ui("collect_metrics", system_metrics::collect_metrics),
      ui("metrics_settings", system_metrics::metrics_settings),
      ui("metrics_configure", [](const shell::AppHandle& app, system_metrics::MetricsState& state,
                                 system_metrics::Settings settings) {
           // The settings arrive by value, so the record read for this request can be moved on
           // instead of copied. The links are made anew for each call from the application handle.
           return system_metrics::metrics_configure(state, app.state<platform::Platform>(), std::move(settings),
                                                    metrics_configure_links(app));
         }, "settings"),
      ui("metrics_panel_visibility", [](const shell::AppHandle& app, std::string_view caller,
                                        system_metrics::MetricsState& state, bool visible) {
           // caller is the label of the window that passed the rule, supplied by caller_only and
           // not by the page. It fills the first key position and "visible" the second, so the
           // order of the row's keys must follow the order of the parameters.
           return system_metrics::metrics_panel_visibility(state, app.state<platform::Platform>().clock, caller,
                                                           visible, [&app](bool arriving) {
             // The metrics module decides when to call this and with which value: true makes sure
             // automatic frame collection is running, false resumes it.
             arriving ? frames::ensure_auto_collection(app) : frames::resume_auto_collection(app);
           });
         }, caller_only(kControlWindows, kRequiresPanelWindowText), "visible"),
      // Frame-rate capture.
      ui("frame_status", frames::frame_status, control_windows),
      ui("frame_targets", frames::frame_targets, control_windows),
      ui("frame_stop", frames::frame_stop, control_windows),
      task("frame_start", frames::frame_start, control_windows, "pid"),
      task("frame_start_auto", frames::frame_start_auto, control_windows),
      task("frame_restart_elevated", frames::frame_restart_elevated, control_windows),
      // Vision effects and capture engines.
      ui("get_zoom_settings", visual_capture::get_zoom_settings, zoom_main_only),
      ui("save_zoom_settings", visual_capture::save_zoom_settings, zoom_main_only, "config"),
      task("start_visual_capture", visual_capture::start_visual_capture, zoom_main_only, "target", "config"),
      ui("stop_visual_capture", visual_capture::stop_visual_capture),
      ui("get_visual_capture_status", visual_capture::get_visual_capture_status, zoom_main_only),
      ui("get_visual_capture_targets", visual_capture::get_visual_capture_targets, zoom_main_only),
      task("visual_preflight", visual_capture::visual_preflight, zoom_main_only, "target"),
      ui("get_generation_targets", generation::get_generation_targets, zoom_main_only),
      ui("get_generation_status", generation::get_generation_status, zoom_main_only),
      task("start_frame_generation", generation::start_frame_generation, zoom_main_only, "target", "sourceFps",
           "multiplier"),
      ui("stop_frame_generation", generation::stop_frame_generation),
      ui("apply_display_filter", night::apply_display_filter, "settings"),
      ui("reset_display_filter", overload<night::NightState&, platform::Platform&>(night::reset_display_filter)),
      ui("night_status", night::night_status),
      ui("night_settings", night::night_settings, "settings"),
      ui("night_pause", night::night_pause),
      ui("night_manual_override", night::night_manual_override),
      ui("set_monitor_vcp", night::set_monitor_vcp, only(kControlWindows, kBrightnessOnlyFromMainOrGamePanelText),
         "code", "value"),
      ui("get_visual_effects", effects::get_visual_effects),
      ui("set_visual_effects", effects::set_visual_effects, only(kMainWindow, kEffectsChangeFromMainWindowText),
         "config"),
      ui("hide_visual_effects", effects::hide_visual_effects),
      ui("import_color_lut", color_lut::import_color_lut, main_only, "text"),
      // Game boost and ScreenFit.
      task("optimizer_status", optimizer::optimizer_status, optimizer_main_only),
      task("optimizer_toggle_boost", optimizer::optimizer_toggle_boost, optimizer_main_only, "enabled"),
      task("optimizer_set_config", optimizer::optimizer_set_config, optimizer_main_only, "config"),
      task("optimizer_trim_now", optimizer::optimizer_trim_now, optimizer_main_only),
      task("optimizer_clean_cache", optimizer::optimizer_clean_cache, optimizer_main_only),
      ui("optimizer_apply_tweaks", optimizer::apply_tweaks, optimizer_main_only, "tweaks"),
      ui("optimizer_revert_tweaks", optimizer::revert_tweaks, optimizer_main_only),
      ui("screenfit_monitors", screenfit::screenfit_monitors, main_only),
      ui("screenfit_modes", screenfit::screenfit_modes, main_only, "device"),
      ui("screenfit_status", screenfit::screenfit_status, main_only),
      ui("screenfit_confirm", screenfit::screenfit_confirm, main_only),
      ui("screenfit_auto", screenfit::screenfit_auto, main_only, "enabled"),
      ui("screenfit_save_profile", screenfit::screenfit_save_profile, main_only, "game"),
      ui("screenfit_delete_profile", screenfit::screenfit_delete_profile, main_only, "game"),
      task("screenfit_apply", screenfit::screenfit_apply, main_only, "config", "target"),
      task("screenfit_restore", screenfit::screenfit_restore),
      // Online services.
      ui("cloud_status", cloud::cloud_status, main_only),
      ui("cloud_undo_restore", cloud::cloud_undo_restore, main_only, "currentStorage"),
      task("cloud_backup", cloud::cloud_backup, main_only, "storage"),
      task("cloud_list", cloud::cloud_list, main_only),
      task("cloud_preview", cloud::cloud_preview, main_only, "id"),
      task("cloud_restore", cloud::cloud_restore, main_only, "id", "currentStorage"),
      task("updater_check", updater::updater_check, update_main_only),
      task("updater_download", updater::updater_download, update_main_only, "version"),
      task("updater_install", updater::updater_install, update_main_only, "version"),
      task("community_list", community::community_list, library_main_only, "process", "sort", "offset"),
      task("community_publish", community::community_publish, library_main_only, "preset"),
      task("community_action", community::community_action, library_main_only, "id", "action"),
      task("changelog_fetch", changelog::changelog_fetch),
  };
  return table;
}

// The false for an unknown name is passed on unchanged, since that is how the framework learns
// that the answer is left to it.
bool invoke_handler(shell::CommandRequest& request) { return dispatch(command_table(), request); }

}  // namespace app
