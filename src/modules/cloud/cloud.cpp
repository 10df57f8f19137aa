#include "modules/cloud/cloud.h"

#include <array>

#include "core/data_files/data_files.h"
#include "shell/window_labels.h"

namespace cloud {
namespace {

using shell::failure;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::map<std::string, json::Value> storage_map(const json::Object& object) {
  return std::map<std::string, json::Value>(object.begin(), object.end());
}

shell::Result<std::filesystem::path> cloud_file(std::string_view name) {
  auto path = data_files::app_data_file(name);
  if (!path) return failure(path.error());
  return std::move(*path);
}

// Whether the file's metadata can be read.
bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) && !error;
}

// The crosshair is restored switched off, whatever the copy says.
void switch_crosshair_off(json::Value& document) {
  json::Object* members = document.as_object();
  if (!members) return;
  auto active = members->find("active");
  if (active == members->end()) return;
  json::Object* settings = active->second.as_object();
  if (!settings) return;
  (*settings)["enabled"] = json::Value(false);
  (*settings)["autoToggle"] = json::Value(false);
}

}  // namespace

shell::Result<Snapshot> build_backup_copy(const shell::AppHandle& app, std::map<std::string, json::Value> storage) {
  SettingsModules& modules = *app.state<CloudState>().modules;
  storage.erase(std::string(kDroppedStorageKey));
  auto zoom = modules.zoom_settings(app);
  if (!zoom) return failure(zoom.error());
  system_metrics::Settings metrics = modules.metrics_settings(app);
  auto profiles = modules.profiles_for_backup(app);
  if (!profiles) return failure(profiles.error());
  auto crosshair = modules.crosshair_document(app);
  if (!crosshair) return failure(crosshair.error());

  Snapshot copy;
  copy.v = kSchemaVersion;
  copy.app.storage = std::move(storage);
  copy.app.crosshair = std::move(*crosshair);
  copy.app.zoom = std::move(*zoom);
  copy.app.metrics = std::move(metrics);
  copy.app.screenfit = std::move(*profiles);
  if (auto message = validate_backup_copy(copy, [&](const auto& p) { return modules.validate_profiles(p); })) {
    return failure(*message);
  }
  return copy;
}

shell::Result<std::string> new_copy_id(platform::Processes& processes) {
  std::array<std::uint8_t, 16> random{};
  if (!processes.random_bytes(random)) return failure(data_files::no_random_text);
  return copy_id_from_bytes(random);
}

shell::Result<std::string> read_protected_file(platform::DataProtection& protection, const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return failure(platform::posix_error(error.value()));
  if (size > kMaxCloudFileBytes) return failure(kDamagedLocalCopyText);
  auto blob = data_files::read_whole_file(path);
  if (!blob) return failure(blob.error());
  auto plain = data_files::dpapi_transform(protection, bytes_of(*blob), data_files::Transform::unprotect);
  if (!plain) return failure(plain.error());
  return std::string(plain->begin(), plain->end());
}

shell::Result<void> write_protected_file(platform::Platform& system, const std::filesystem::path& path,
                                         std::string_view bytes) {
  auto blob = data_files::dpapi_transform(system.data_protection, bytes_of(bytes), data_files::Transform::protect);
  if (!blob) return failure(blob.error());
  auto written = data_files::atomic_write_settings(system.files, system.processes, path, *blob);
  if (!written) return failure(written.error());
  return {};
}

shell::Result<Pending> read_pending_copy(const shell::AppHandle& app) {
  auto path = cloud_file(kPendingFileName);
  if (!path) return failure(path.error());
  auto bytes = read_protected_file(app.state<platform::Platform>().data_protection, *path);
  if (!bytes) return failure(bytes.error());
  auto pending = deserialize_pending(*bytes);
  if (!pending) return failure(kDamagedQueueText);
  return std::move(*pending);
}

shell::Result<void> write_pending_copy(const shell::AppHandle& app, const Pending& pending) {
  const std::string text = serialize_pending(pending);
  auto path = cloud_file(kPendingFileName);
  if (!path) return failure(path.error());
  auto written = write_protected_file(app.state<platform::Platform>(), *path, text);
  // The upload thread, which sleeps while nothing is queued, looks at its next pass.
  app.state<CloudState>().queued.ring();
  return written;
}

shell::Result<CloudStatus> cloud_status(const shell::AppHandle& app) {
  CloudState& state = app.state<CloudState>();
  CloudStatus status;
  auto pending = cloud_file(kPendingFileName);
  if (!pending) return failure(pending.error());
  status.pending = file_exists(*pending);
  status.busy = state.busy.load();
  auto undo = cloud_file(kUndoFileName);
  if (!undo) return failure(undo.error());
  status.has_rollback = file_exists(*undo);
  if (auto message = state.message.lock()) status.message = **message;
  return status;
}

namespace {

// The settings of a copy put into the module files as they are, for the way back to the settings
// from before an apply; the first failing step's text.
shell::Result<void> put_settings_back(const shell::AppHandle& app, const Snapshot& undo) {
  SettingsModules& modules = *app.state<CloudState>().modules;
  platform::Platform& system = app.state<platform::Platform>();
  if (auto restored = modules.restore_profiles(app, undo.app.screenfit); !restored) return restored;
  if (undo.app.zoom) {
    if (auto stored = modules.store_zoom_settings(app, *undo.app.zoom); !stored) return stored;
  }
  if (undo.app.metrics) {
    if (auto saved = modules.save_metrics_settings(app, *undo.app.metrics); !saved) return saved;
  }
  auto crosshair_path = modules.crosshair_config_path(app);
  if (!crosshair_path) return failure(crosshair_path.error());
  auto written = data_files::atomic_write_settings(system.files, system.processes, *crosshair_path,
                                                   json::write(undo.app.crosshair));
  if (!written) return failure(written.error());
  return {};
}

// The new undo copy, written whole and flushed beside the old one under its own name, and kept
// open until it takes the old one's place. While it is there, the settings from before the apply
// are in it; the next start finds it and puts them back.
class NextUndoCopy {
 public:
  static shell::Result<NextUndoCopy> write(platform::Platform& system, std::filesystem::path path, std::string_view text) {
    auto blob = data_files::dpapi_transform(system.data_protection, bytes_of(text), data_files::Transform::protect);
    if (!blob) return failure(blob.error());
    // What an earlier apply left is no longer the way back: its settings were put back at start.
    if (file_exists(path)) {
      if (auto removed = system.files.remove_file(path); !removed) return failure(removed.error());
    }
    constexpr std::uint32_t share = platform::file_share::read | platform::file_share::write | platform::file_share::remove;
    auto created = system.files.create_new(path, share);
    if (!created) return failure(created.error());
    NextUndoCopy next(system, std::move(path), std::move(*created));
    if (auto written = next.file_->write_all(*blob); !written) return next.abandon(written.error());
    if (auto flushed = next.file_->flush(); !flushed) return next.abandon(flushed.error());
    if (auto synced = system.files.sync_folder(next.path_.parent_path()); !synced) return next.abandon(synced.error());
    return next;
  }

  // It takes the old undo copy's place; the apply is done.
  shell::Result<void> take_place_of(const std::filesystem::path& undo_path) {
    if (auto moved = file_->rename_to(undo_path); !moved) return failure(moved.error());
    file_->close();
    (void)system_->files.sync_folder(undo_path.parent_path());
    return {};
  }

  // The settings are back as they were: the old undo copy stays the one.
  void discard() {
    file_->close();
    (void)system_->files.remove_file(path_);
  }

 private:
  NextUndoCopy(platform::Platform& system, std::filesystem::path path, std::unique_ptr<platform::OpenFile> file)
      : system_(&system), path_(std::move(path)), file_(std::move(file)) {}
  shell::Failure abandon(const platform::Error& error) {
    discard();
    return shell::Failure{error.message};
  }

  platform::Platform* system_;
  std::filesystem::path path_;
  std::unique_ptr<platform::OpenFile> file_;
};

}  // namespace

shell::Result<AppSettings> apply_backup_copy(const shell::AppHandle& app, const Snapshot& copy,
                                             const json::Object& current_storage) {
  SettingsModules& modules = *app.state<CloudState>().modules;
  platform::Platform& system = app.state<platform::Platform>();
  if (auto message = validate_backup_copy(copy, [&](const auto& p) { return modules.validate_profiles(p); })) {
    return failure(*message);
  }

  // The undo copy is safely on disk before anything of the present settings changes, and the old
  // one stays until the new settings are all written.
  auto undo = build_backup_copy(app, storage_map(current_storage));
  if (!undo) return failure(undo.error());
  auto undo_path = cloud_file(kUndoFileName);
  if (!undo_path) return failure(undo_path.error());
  auto next_path = cloud_file(kNextUndoFileName);
  if (!next_path) return failure(next_path.error());
  auto next = NextUndoCopy::write(system, *next_path, serialize_snapshot(*undo));
  if (!next) return failure(next.error());

  // A failing step puts back what the steps before it wrote; while that fails too, the new undo
  // copy stays for the next start to finish it.
  const auto give_up = [&](std::string message) -> shell::Result<AppSettings> {
    if (put_settings_back(app, *undo)) next->discard();
    return failure(std::move(message));
  };

  modules.stop_zoom(app);
  if (auto restored = modules.restore_profiles(app, copy.app.screenfit); !restored) return give_up(restored.error());
  if (copy.app.zoom) {
    if (auto stored = modules.store_zoom_settings(app, *copy.app.zoom); !stored) return give_up(stored.error());
  }
  if (copy.app.metrics) {
    if (auto saved = modules.save_metrics_settings(app, *copy.app.metrics); !saved) return give_up(saved.error());
  }
  modules.reset_display_filter(app);
  modules.hide_hud(app);
  modules.hide_visual_effects(app);
  modules.hide_window(app, shell::labels::kCrosshair);
  modules.hide_window(app, shell::labels::kHud);

  AppSettings settings = copy.app;
  switch_crosshair_off(settings.crosshair);
  auto crosshair_path = modules.crosshair_config_path(app);
  if (!crosshair_path) return give_up(crosshair_path.error());
  auto written = data_files::atomic_write_settings(system.files, system.processes, *crosshair_path,
                                                   json::write(settings.crosshair));
  if (!written) return give_up(written.error().message);
  if (auto placed = next->take_place_of(*undo_path); !placed) return give_up(placed.error());

  strip_restored_settings(settings);
  return settings;
}

void finish_interrupted_apply(const shell::AppHandle& app) {
  auto next_path = cloud_file(kNextUndoFileName);
  if (!next_path || !file_exists(*next_path)) return;
  platform::Platform& system = app.state<platform::Platform>();
  // One that cannot be read was not yet whole, and nothing of the settings had changed then.
  auto bytes = read_protected_file(system.data_protection, *next_path);
  std::optional<Snapshot> undo;
  if (bytes) {
    if (auto copy = deserialize_snapshot(*bytes)) undo = std::move(*copy);
  }
  if (undo && !put_settings_back(app, *undo)) return;  // tried again at the next start
  (void)system.files.remove_file(*next_path);
}

shell::Result<AppSettings> cloud_undo_restore(const shell::AppHandle& app, const json::Object& current_storage) {
  CloudState& state = app.state<CloudState>();
  auto busy = shell::BusyFlag::take(state.busy);
  if (!busy) return failure(kBusyText);
  auto path = cloud_file(kUndoFileName);
  if (!path) return failure(path.error());
  auto bytes = read_protected_file(app.state<platform::Platform>().data_protection, *path);
  if (!bytes) return failure(bytes.error());
  auto copy = deserialize_snapshot(*bytes);
  if (!copy) return failure(kDamagedLocalCopyText);
  return apply_backup_copy(app, *copy, current_storage);
}

}  // namespace cloud
