/*
 * Carries the cloud module's calls to the modules that own each setting, holding no state of its
 * own. Failures from loading, storing and restoring go back to the caller, while the calls that
 * hide or reset return nothing. Crosshair text is parsed on the way, and a ScreenFit check is
 * turned into an optional error text.
 */
#include "app/cloud_links.h"

#include "app/links.h"

#include "modules/activity/activity.h"
#include "modules/crosshair/crosshair.h"
#include "modules/effects/effects.h"
#include "modules/night/night.h"
#include "modules/screenfit/screenfit.h"
#include "modules/system_metrics/system_metrics.h"
#include "modules/visual_capture/visual_capture.h"

namespace app {

shell::Result<visual_capture::Config> ModuleSettings::zoom_settings(const shell::AppHandle& app) {
  return visual_capture::main_window_zoom_settings(app);
}

system_metrics::Settings ModuleSettings::metrics_settings(const shell::AppHandle& app) {
  return system_metrics::current_settings(app);
}

// Fails with the load error or with the parse error, so a stored text that is not valid JSON never
// reaches the cloud code as a document.
shell::Result<json::Value> ModuleSettings::crosshair_document(const shell::AppHandle& app) {
  auto text = crosshair::load_config(app);
  if (!text) return shell::Failure{text.error()};
  auto document = json::parse(*text);
  if (!document) return shell::Failure{document.error()};
  return std::move(*document);
}

void ModuleSettings::stop_zoom(const shell::AppHandle& app) { visual_capture::stop_capture(app); }

shell::Result<void> ModuleSettings::store_zoom_settings(const shell::AppHandle& app, const visual_capture::Config& config) {
  return visual_capture::store_zoom_settings(app, config);
}

shell::Result<void> ModuleSettings::save_metrics_settings(const shell::AppHandle& app,
                                                          const system_metrics::Settings& settings) {
  // The outcome is kept rather than returned at once, because ring_cycles must run after the save,
  // whether it succeeded or failed.
  auto saved = system_metrics::save_settings(app.state<system_metrics::MetricsState>(), app.state<platform::Platform>(),
                                             settings);
  // A restore runs as a task, after its command's ring: the overlays' rest may end with it.
  ring_cycles(app);
  return saved;
}

// The interface has no result here, so a failed reset is dropped and the caller carries on.
void ModuleSettings::reset_display_filter(const shell::AppHandle& app) { (void)night::reset_display_filter(app); }

void ModuleSettings::hide_hud(const shell::AppHandle& app) { activity::hide_hud(app); }

void ModuleSettings::hide_visual_effects(const shell::AppHandle& app) { effects::hide_visual_effects(app); }

void ModuleSettings::hide_window(const shell::AppHandle& app, std::string_view label) {
  // A label without a window is passed over silently, and so is a failed hide.
  if (auto window = app.window(label)) (void)window->hide();
}

shell::Result<std::filesystem::path> ModuleSettings::crosshair_config_path(const shell::AppHandle& app) {
  return crosshair::crosshair_config_path(app);
}

// The sense is inverted: an empty optional means the profiles are valid, and a text is the reason
// they are not.
std::optional<std::string> ModuleSettings::validate_profiles(const screenfit::Profiles& profiles) {
  auto valid = screenfit::validate_profiles(profiles);
  if (!valid) return valid.error();
  return std::nullopt;
}

shell::Result<screenfit::Profiles> ModuleSettings::profiles_for_backup(const shell::AppHandle& app) {
  return screenfit::profiles_for_backup(app);
}

shell::Result<void> ModuleSettings::restore_profiles(const shell::AppHandle& app,
                                                     std::optional<screenfit::Profiles> profiles) {
  return screenfit::restore_profiles(app, profiles);
}

}  // namespace app
