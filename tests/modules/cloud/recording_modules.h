#pragma once
// Settings modules for the cloud tests that keep their settings in memory (the crosshair in its
// file of the data folder) and record every step; one step may be made to fail, or to throw.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "modules/cloud/cloud.h"
#include "core/data_files/data_files.h"
#include "modules/system_metrics/system_metrics.h"
#include "modules/visual_capture/visual_capture.h"

namespace cloud {

// Modules that keep their settings in memory (the crosshair in its file of the data folder) and
// record every step; one step may be made to fail, or to throw.
struct RecordingModules : SettingsModules {
  std::vector<std::string> steps;
  std::string fail_at, throw_at;
  bool fail_once = false;  // fail_at fails its first call only
  visual_capture::Config zoom = visual_capture::default_config();
  system_metrics::Settings metrics = system_metrics::default_settings();
  screenfit::Profiles profiles;
  std::optional<std::optional<screenfit::Profiles>> restored_profiles;
  std::filesystem::path crosshair;
  std::optional<std::filesystem::path> crosshair_target;  // where the restore writes it, when not `crosshair`

  shell::Result<void> step(const std::string& name) {
    steps.push_back(name);
    if (name == throw_at) throw std::runtime_error("step threw");
    if (name == fail_at) {
      if (fail_once) fail_at.clear();
      return shell::Failure{"failed: " + name};
    }
    return {};
  }

  shell::Result<visual_capture::Config> zoom_settings(const shell::AppHandle&) override { return zoom; }
  system_metrics::Settings metrics_settings(const shell::AppHandle&) override { return metrics; }
  shell::Result<screenfit::Profiles> profiles_for_backup(const shell::AppHandle&) override { return profiles; }
  shell::Result<json::Value> crosshair_document(const shell::AppHandle&) override {
    auto text = data_files::read_whole_file(crosshair);
    if (!text) return shell::Failure{text.error().message};
    auto value = json::parse(*text);
    if (!value) return shell::Failure{value.error()};
    return *value;
  }
  std::optional<std::string> validate_profiles(const screenfit::Profiles& checked) override {
    if (checked.entries.contains("Bad.exe")) return std::string("Некорректное имя процесса в профиле ScreenFit");
    return std::nullopt;
  }
  void stop_zoom(const shell::AppHandle&) override { (void)step("stop_zoom"); }
  shell::Result<void> restore_profiles(const shell::AppHandle&, std::optional<screenfit::Profiles> given) override {
    auto done = step("restore_profiles");
    if (done) {
      restored_profiles = given;
      if (given) profiles = *given;
    }
    return done;
  }
  shell::Result<void> store_zoom_settings(const shell::AppHandle&, const visual_capture::Config& config) override {
    auto done = step("store_zoom");
    if (done) zoom = config;
    return done;
  }
  shell::Result<void> save_metrics_settings(const shell::AppHandle&, const system_metrics::Settings& settings) override {
    auto done = step("save_metrics");
    if (done) metrics = settings;
    return done;
  }
  void reset_display_filter(const shell::AppHandle&) override { (void)step("reset_display_filter"); }
  void hide_hud(const shell::AppHandle&) override { (void)step("hide_hud"); }
  void hide_visual_effects(const shell::AppHandle&) override { (void)step("hide_visual_effects"); }
  void hide_window(const shell::AppHandle&, std::string_view label) override { (void)step("hide " + std::string(label)); }
  shell::Result<std::filesystem::path> crosshair_config_path(const shell::AppHandle&) override {
    if (auto done = step("crosshair_path"); !done) return shell::Failure{done.error()};
    return crosshair_target.value_or(crosshair);
  }
};

}  // namespace cloud
