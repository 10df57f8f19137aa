// The stored zoom settings and "zoom-visuals.json".
#include <cerrno>
#include <filesystem>

#include "core/data_files/data_files.h"
#include "platform/platform.h"
#include "modules/visual_capture/visual_capture.h"
#include "shell/window_labels.h"

namespace visual_capture {
namespace {

namespace fs = std::filesystem;

using shell::failure;

VisualState& state_of(const shell::AppHandle& app) { return app.state<VisualState>(); }

bool is_missing(const platform::Error& error) { return error.code == ENOENT; }

// The file's record; nothing, and whether the file was there at all, when it cannot be taken.
struct FileRead {
  std::optional<Config> config;
  bool present = false;
};

// Whatever went wrong is dropped: the caller keeps the record it has.
FileRead read_settings(const fs::path& path) {
  auto text = data_files::read_whole_file(path);
  if (!text) return {std::nullopt, !is_missing(text.error())};
  auto config = deserialize_zoom_config(*text);
  if (!config || !validate_zoom_settings(*config)) return {std::nullopt, true};
  return {std::move(config).value(), true};
}

// The file replaced by `config`. A file that the first load could not take stays as it was
// while the record saved is the one answered in its place (the page sends its whole record back
// after loading); the first different record copies it aside before replacing it.
shell::Result<void> write_settings(const shell::AppHandle& app, const Config& config, std::string_view busy) {
  VisualState& state = state_of(app);
  auto file = state.file.lock();
  if (!file) return failure(busy);
  auto& system = app.state<platform::Platform>();

  auto path = data_files::app_data_file(kSettingsFileName);
  if (!path) return failure(path.error().message);
  if ((*file)->answered_instead) {
    if (config == *(*file)->answered_instead) return {};
    if (auto kept = data_files::read_whole_file(*path)) {
      auto backup = data_files::app_data_file(kSettingsBackupName);
      if (!backup) return failure(backup.error().message);
      if (auto copied = data_files::atomic_write_settings(system.files, system.processes, *backup, *kept); !copied) {
        return failure(copied.error().message);
      }
    } else if (!is_missing(kept.error())) {
      return failure(kept.error().message);
    }
  }
  if (auto written = data_files::atomic_write_settings(system.files, system.processes, *path, serialize_config(config));
      !written) {
    return failure(written.error().message);
  }
  (*file)->answered_instead.reset();
  return {};
}

// Steps shared by a save and a store; `busy` is the text of a poisoned record lock.
shell::Result<void> validate_write_and_store(const shell::AppHandle& app, const Config& config,
                                             std::string_view busy) {
  auto checked = validate_zoom_settings(config);
  if (!checked) return failure(checked.error());
  if (auto written = write_settings(app, config, busy); !written) return written;
  auto record = state_of(app).record.lock();
  if (!record) return failure(busy);
  **record = config;
  return {};
}

}  // namespace

shell::Result<void> write_settings_file(const shell::AppHandle& app, const Config& config) {
  return write_settings(app, config, kSettingsBusyText);
}

shell::Result<Config> get_zoom_settings(const shell::AppHandle& app) {
  VisualState& state = state_of(app);
  auto file = state.file.lock();
  if (!file) return failure(kSettingsBusyText);
  if (!(*file)->loaded) {
    FileRead read;
    if (auto path = data_files::app_data_file(kSettingsFileName)) read = read_settings(*path);
    if (read.config) {
      auto record = state.record.lock();
      if (!record) return failure(kSettingsBusyText);
      **record = std::move(*read.config);
    } else if (read.present) {
      // Only a file that is there can be lost; a missing one is the first start.
      if (auto record = state.record.lock()) (*file)->answered_instead = **record;
    }
    (*file)->loaded = true;
  }
  auto record = state.record.lock();
  if (!record) return failure(kSettingsUnavailableText);
  return Config(**record);
}

shell::Result<void> save_zoom_settings(const shell::AppHandle& app, const Config& config) {
  if (auto stored = validate_write_and_store(app, config, kSettingsBusyText); !stored) return stored;
  data_files::emit_settings_changed([&app](std::string_view label, std::string_view event, std::string_view payload) {
    (void)app.emit_to_json(label, event, payload);
  });
  return {};
}

shell::Result<void> store_zoom_settings(const shell::AppHandle& app, const Config& config) {
  return validate_write_and_store(app, config, kZoomSettingsBusyText);
}

shell::Result<Config> main_window_zoom_settings(const shell::AppHandle& app) {
  if (!app.window(shell::labels::kMain)) return failure(kMainWindowRequiredText);
  return get_zoom_settings(app);
}

}  // namespace visual_capture
