#pragma once
// The modules whose settings a cloud copy carries, as the cloud module reaches them.

#include "modules/cloud/cloud.h"

namespace app {

class ModuleSettings : public cloud::SettingsModules {
 public:
  shell::Result<visual_capture::Config> zoom_settings(const shell::AppHandle& app) override;
  system_metrics::Settings metrics_settings(const shell::AppHandle& app) override;
  shell::Result<json::Value> crosshair_document(const shell::AppHandle& app) override;
  void stop_zoom(const shell::AppHandle& app) override;
  shell::Result<void> store_zoom_settings(const shell::AppHandle& app, const visual_capture::Config& config) override;
  shell::Result<void> save_metrics_settings(const shell::AppHandle& app, const system_metrics::Settings& settings) override;
  void reset_display_filter(const shell::AppHandle& app) override;
  void hide_hud(const shell::AppHandle& app) override;
  void hide_visual_effects(const shell::AppHandle& app) override;
  void hide_window(const shell::AppHandle& app, std::string_view label) override;
  shell::Result<std::filesystem::path> crosshair_config_path(const shell::AppHandle& app) override;

  // ScreenFit's profile hooks: its own check, its profiles for a copy, and their restore.
  std::optional<std::string> validate_profiles(const screenfit::Profiles& profiles) override;
  shell::Result<screenfit::Profiles> profiles_for_backup(const shell::AppHandle& app) override;
  shell::Result<void> restore_profiles(const shell::AppHandle& app, std::optional<screenfit::Profiles> profiles) override;
};

}  // namespace app
