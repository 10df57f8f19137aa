#include "modules/crosshair/crosshair.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "shell/overlay_style.h"
#include "core/data_files/data_files.h"
#include "modules/experience/experience.h"
#include "platform/platform.h"
#include "core/unicode/unicode.h"
#include "shell/window_labels.h"

namespace crosshair {
namespace {

namespace fs = std::filesystem;

using shell::failure;

// Present, missing, or the system's text of why the file cannot be looked at.
enum class Presence { present, missing, unknown };
Presence presence(const fs::path& path, std::error_code& error) {
  (void)fs::status(path, error);
  if (!error) return Presence::present;
  return error == std::errc::no_such_file_or_directory ? Presence::missing : Presence::unknown;
}

}  // namespace

json::Value default_crosshair_document() {
  json::Object active{
      {"shape", "classic"},
      {"size", 20},
      {"thickness", 3},
      {"gap", 5},
      {"color", "#00ff88"},
      {"outlineColor", "#000000"},
      {"outline", 1},
      {"opacity", 1},
      {"enabled", true},
      {"autoToggle", false},
      {"customPath", "M 0 -16 L 5 -7 L 0 -10 L -5 -7 Z"},
  };
  json::Array watched{"r5apex.exe", "valorant-win64-shipping.exe", "cs2.exe", "overwatch.exe",
                      "fortniteclient-win64-shipping.exe"};
  return json::Object{{"active", std::move(active)}, {"presets", json::Array{}}, {"watchedGames", std::move(watched)}};
}

std::string crosshair_document_text(const json::Value& document) { return json::write_indented(document); }

fs::path crosshair_document_path(platform::Platform& system, const fs::path& folder) {
  const fs::path path = folder / kCrosshairFileName;
  std::error_code error;
  // Only a file that is not there is taken over; one that cannot be looked at may hold presets.
  if (presence(path, error) != Presence::missing) return path;
  const fs::path legacy = folder / kLegacyCrosshairFileName;
  if (presence(legacy, error) != Presence::present) return path;
  if (auto bytes = data_files::read_whole_file(legacy)) {
    (void)data_files::atomic_write_settings(system.files, system.processes, path, *bytes);
  }
  return path;
}

shell::Result<fs::path> crosshair_config_path(const shell::AppHandle& app) {
  auto file = data_files::app_data_file(kCrosshairFileName);
  if (!file) return failure(file.error());
  return crosshair_document_path(app.state<platform::Platform>(), file->parent_path());
}

shell::Result<std::string> load_crosshair_document(platform::Platform& system, const fs::path& folder) {
  const fs::path path = crosshair_document_path(system, folder);
  std::error_code error;
  switch (presence(path, error)) {
    case Presence::missing:
      return json::write(default_crosshair_document());
    case Presence::unknown:
      return failure(platform::posix_error(error.value()));
    case Presence::present:
      break;
  }
  auto text = data_files::read_whole_file(path);
  if (!text) return failure(text.error());
  // JSON is ASCII outside its strings and the reader checks every string, so a text that reads is
  // UTF-8; one that does not is "not UTF-8" before anything else when any of its bytes break it.
  auto compact = json::compact(*text);
  if (!compact) return failure(unicode::is_valid_utf8(*text) ? std::string_view(compact.error()) : kNotUtf8Text);
  return std::move(*compact);
}

shell::Result<void> save_crosshair_document(platform::Platform& system, const fs::path& folder,
                                            const json::Value& document) {
  const std::string text = crosshair_document_text(document);
  const fs::path path = crosshair_document_path(system, folder);
  // Through a temporary sibling: a failed write keeps the user's presets whole.
  if (auto written = data_files::atomic_write_settings(system.files, system.processes, path, text); !written) {
    return failure(written.error());
  }
  return {};
}

shell::Result<std::string> load_config(const shell::AppHandle& app) {
  auto folder = data_files::data_folder();
  if (!folder) return failure(folder.error());
  return load_crosshair_document(app.state<platform::Platform>(), *folder);
}

shell::Result<void> save_config(const shell::AppHandle& app, std::string_view caller, const json::Value& config) {
  const std::string_view other = caller == shell::labels::kMain ? shell::labels::kGamePanel : shell::labels::kMain;
  auto folder = data_files::data_folder();
  if (!folder) return failure(folder.error());
  if (auto saved = save_crosshair_document(app.state<platform::Platform>(), *folder, config); !saved) return saved;

  // Either window may be missing (the panel exists only once opened); the save stands anyway.
  (void)app.emit_to(other, "crosshair-saved", config);
  data_files::emit_settings_changed([&app](std::string_view label, std::string_view event, std::string_view payload) {
    (void)app.emit_to_json(label, event, payload);
  });
  return {};
}

shell::Result<void> apply_crosshair(const shell::AppHandle& app, CrosshairState& state, const CrosshairConfig& config) {
  if (experience::current_category(app) != experience::Category::story) {
    return failure(experience::kStoryOnlyText);
  }
  {
    auto applied = state.applied.lock();
    if (!applied) return failure(kCrosshairPoisonedText);
    **applied = config;
  }
  return app.emit_to_json(shell::labels::kCrosshair, "crosshair-update", serialize_crosshair_config(config));
}

shell::Result<std::optional<CrosshairConfig>> get_crosshair_config(CrosshairState& state) {
  auto applied = state.applied.lock();
  if (!applied) return failure(kCrosshairPoisonedText);
  return **applied;
}

shell::PhysicalPosition crosshair_overlay_position(const shell::Monitor& monitor) {
  const std::int64_t size = kCrosshairOverlaySize;
  const std::int64_t left = monitor.position.x + (std::int64_t(monitor.size.width) - size) / 2;
  const std::int64_t top = monitor.position.y + (std::int64_t(monitor.size.height) - size) / 2;
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)};
}

shell::Result<void> set_overlay_window_visible(const shell::AppHandle& app, bool visible) {
  if (visible && experience::current_category(app) != experience::Category::story) {
    return failure(experience::kStoryOnlyText);
  }
  auto window = app.window(shell::labels::kCrosshair);
  if (!window) return failure(kOverlayMissingText);
  if (!visible) return window->hide();

  // On the primary monitor whichever monitor the game uses; placement and style failures leave
  // the window where it was and still show it.
  auto monitor = window->primary_monitor();
  if (monitor && *monitor) {
    (void)window->set_position(crosshair_overlay_position(**monitor));
    (void)window->set_size(shell::PhysicalSize{kCrosshairOverlaySize, kCrosshairOverlaySize});
  }
  // The style is put back at every show, in case something took it off meanwhile.
  if (auto handle = window->native_handle(); handle && *handle != 0) {
    shell::make_click_through(app.state<platform::Platform>().desktop, *handle);
  }
  return window->show();
}

}  // namespace crosshair
