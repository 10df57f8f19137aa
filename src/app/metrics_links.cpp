/*
 * Builds the two callback tables through which the metrics module sees the rest of the program:
 * one for its thread, one for configuring it. The callbacks keep their own copy of the application
 * handle, or a reference to the platform state, and query the other modules when called, so their
 * answers follow the current state.
 */
#include "app/metrics_links.h"

#include "modules/activity/activity.h"
#include "modules/hotkeys/hotkeys.h"
#include "modules/system_metrics/system_metrics.h"
#include "modules/experience/experience.h"
#include "modules/frames/frames.h"
#include "modules/visual_capture/settings.h"
#include "platform/platform.h"
#include "modules/visual_capture/visual_capture.h"
#include "shell/window_labels.h"

namespace app {

namespace {

// A missing window, or one whose visibility can't be read, counts as not showing. A failed
// minimized check counts the other way: a visible window is then still taken as showing.
bool window_shows(const shell::AppHandle& app, std::string_view label) {
  auto window = app.window(label);
  if (!window) return false;
  auto visible = window->is_visible();
  if (!visible || !*visible) return false;
  auto minimized = window->is_minimized();
  return !minimized || !*minimized;
}

// Automatic frame collection ends once nothing needs metrics; one started by hand keeps running.
void stop_auto_frame_collection(const shell::AppHandle& app) {
  const frames::CollectionFlags flags = frames::collection_flags(app);
  if (flags.running && flags.automatic) frames::stop_collection(app);
}

}  // namespace

// A failure to read the zoom settings is passed on with its own error, so the caller can tell it
// from an empty key list.
shell::Result<std::vector<std::uint32_t>> zoom_keys_for_hold_check(const shell::AppHandle& app) {
  auto config = visual_capture::get_zoom_settings(app);
  if (!config) return shell::Failure{config.error()};
  return visual_capture::zoom_hotkeys(*config);
}

system_metrics::ThreadLinks metrics_thread_links(const shell::AppHandle& app) {
  platform::Platform& system = app.state<platform::Platform>();
  system_metrics::ThreadLinks links;
  // The links keep this address, and two lambdas below keep the reference, so the platform state
  // must outlive them.
  links.system = &system;
  // The handle is captured by copy because the links are used after this function returns, when
  // the parameter's reference may no longer be valid.
  links.window_shows = [app](std::string_view label) { return window_shows(app, label); };
  links.hud_edit_mode = [app] { return activity::hud_edit_mode(app); };
  links.hud_switched_on = [app] { return game_overlay::fps_overlay_switched_on(app); };
  links.competitive = [app] { return experience::current_category(app) == experience::Category::competitive; };
  links.frame_status = [app] { return frames::current_status(app); };
  links.stop_auto_frame_collection = [app] { stop_auto_frame_collection(app); };
  links.emit_to = [app](std::string_view label, std::string_view event, std::string_view payload) {
    (void)app.emit_to_json(label, event, payload);
  };
  links.new_collector = [&system] { return std::make_unique<system_metrics::MetricsCollector>(system.system_info); };
  // The tools are looked up once, when the links are made, and reused by every collection.
  links.collect = [&system, tools = system_metrics::system_tools(system)](system_metrics::MetricsCollector& collector,
                                                                         const system_metrics::Settings& settings) {
    return system_metrics::collect_system_metrics(collector, settings, system, tools);
  };
  return links;
}

system_metrics::ConfigureLinks metrics_configure_links(const shell::AppHandle& app) {
  system_metrics::ConfigureLinks links;
  links.main_window_exists = [app] { return app.window(shell::labels::kMain).has_value(); };
  links.zoom_keys = [app] { return zoom_keys_for_hold_check(app); };
  links.hotkey_texts = [app]() -> shell::Result<std::array<std::string, 6>> {
    auto texts = hotkeys::dispatched_hotkey_texts(app);
    // Whatever the cause, a failed read is reported with this one text; the underlying error is
    // dropped.
    if (!texts) return shell::Failure{std::string(system_metrics::kHotkeysBusyText)};
    return *texts;
  };
  links.emit_to = [app](std::string_view label, std::string_view event, std::string_view payload) {
    (void)app.emit_to_json(label, event, payload);
  };
  links.refresh_overlays = [app] { (void)activity::refresh_overlays(app); };
  return links;
}

}  // namespace app
