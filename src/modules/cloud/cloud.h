#pragma once
// Settings backup to the web service: the module state, the modules whose settings a copy
// carries, the local cloud files, the build and the application of a copy, and the undo of the
// last restore.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "modules/cloud/copy.h"
#include "modules/cloud/records.h"
#include "core/json/json.h"
#include "platform/platform.h"
#include "platform/clock.h"
#include "shell/app_handle.h"
#include "shell/busy_flag.h"
#include "shell/guarded.h"
#include "shell/owned_thread.h"
#include "shell/result.h"
#include "modules/module.h"

namespace cloud {

// The settings a copy reads and a restore writes, each through the module that owns it. Every
// call takes that module's own locks for its own step.
class SettingsModules {
 public:
  virtual ~SettingsModules() = default;
  // What a copy is built from.
  virtual shell::Result<visual_capture::Config> zoom_settings(const shell::AppHandle& app) = 0;
  virtual system_metrics::Settings metrics_settings(const shell::AppHandle& app) = 0;
  virtual shell::Result<screenfit::Profiles> profiles_for_backup(const shell::AppHandle& app) = 0;
  virtual shell::Result<json::Value> crosshair_document(const shell::AppHandle& app) = 0;
  // ScreenFit's check of a copy's profiles.
  virtual std::optional<std::string> validate_profiles(const screenfit::Profiles& profiles) = 0;
  // The steps of a restore, in the order it takes them.
  virtual void stop_zoom(const shell::AppHandle& app) = 0;
  virtual shell::Result<void> restore_profiles(const shell::AppHandle& app, std::optional<screenfit::Profiles> profiles) = 0;
  virtual shell::Result<void> store_zoom_settings(const shell::AppHandle& app, const visual_capture::Config& config) = 0;
  virtual shell::Result<void> save_metrics_settings(const shell::AppHandle& app, const system_metrics::Settings& settings) = 0;
  virtual void reset_display_filter(const shell::AppHandle& app) = 0;
  virtual void hide_hud(const shell::AppHandle& app) = 0;
  virtual void hide_visual_effects(const shell::AppHandle& app) = 0;
  virtual void hide_window(const shell::AppHandle& app, std::string_view label) = 0;
  virtual shell::Result<std::filesystem::path> crosshair_config_path(const shell::AppHandle& app) = 0;
};

// Every web request of the cloud copies is given this long, from connecting to the body's end.
inline constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::seconds(45);

struct CloudState {
  explicit CloudState(std::unique_ptr<SettingsModules> program_modules = nullptr)
      : own_modules(std::move(program_modules)), modules(own_modules.get()) {}

  // The outcome of the last upload attempt.
  shell::Guarded<std::string> message;
  // At most one backup, restore, undo or upload at a time (shell::BusyFlag).
  std::atomic<bool> busy{false};
  // Read by the upload thread; the exit step raises it without a lock.
  std::atomic<bool> stop{false};
  // Held while the stored service connection is read or replaced.
  shell::GuardedLock connection;
  // Tests shorten it; the program keeps kRequestTimeout.
  std::atomic<std::chrono::milliseconds> request_timeout{kRequestTimeout};
  std::unique_ptr<SettingsModules> own_modules;  // the program's
  SettingsModules* modules;                      // the ones in use; tests put their own in
  // Rung when a copy is queued; the upload thread also ends its sleep for the stop flag.
  platform::Wake queued{[this] { return stop.load(); }};
  // The upload thread, started by the setup step and joined by the exit step. Last, so that it
  // has ended before the rest of the state goes.
  shell::OwnedThread uploader;
};

inline constexpr std::string_view kPendingFileName = "cloud-pending.bin";
inline constexpr std::string_view kLastUploadFileName = "cloud-last-upload.bin";
inline constexpr std::string_view kUndoFileName = "cloud-before-restore.bin";
// The undo copy of an apply under way: it takes the undo copy's place once the apply is done.
inline constexpr std::string_view kNextUndoFileName = "cloud-before-restore-next.bin";
// A cloud file longer than this is refused unread (10 MiB and 64 KiB).
inline constexpr std::uintmax_t kMaxCloudFileBytes = 10'551'296;

inline constexpr std::string_view kBusyText = "Облако занято, подождите";
inline constexpr std::string_view kDamagedLocalCopyText = "Локальная копия повреждена";
inline constexpr std::string_view kDamagedQueueText =
    "Старая или повреждённая очередь. Создайте новую копию только настроек Pylarix";

// A copy of the present settings, with `storage` as the page's preferences ("pylar-audio-v1"
// dropped); checked before it is returned. Writes nothing.
shell::Result<Snapshot> build_backup_copy(const shell::AppHandle& app, std::map<std::string, json::Value> storage);

// 32 lower-case hex digits of 16 bytes of the system random generator.
shell::Result<std::string> new_copy_id(platform::Processes& processes);

// The unprotected bytes of a cloud file.
shell::Result<std::string> read_protected_file(platform::DataProtection& protection, const std::filesystem::path& path);
// Protects the bytes and replaces the file with them.
shell::Result<void> write_protected_file(platform::Platform& system, const std::filesystem::path& path, std::string_view bytes);
shell::Result<Pending> read_pending_copy(const shell::AppHandle& app);
shell::Result<void> write_pending_copy(const shell::AppHandle& app, const Pending& pending);

// The commands of this module take no window: the command table lets only the main window call
// them.

shell::Result<CloudStatus> cloud_status(const shell::AppHandle& app);

// Keeps the present settings as the next undo copy beside the old one, puts the copy's settings
// into effect module by module, and only then lets the new undo copy take the old one's place.
// A failing step ends it with its message, the settings it wrote put back and the old undo copy
// kept. The copy's settings as the page takes them back. The caller holds the busy flag.
shell::Result<AppSettings> apply_backup_copy(const shell::AppHandle& app, const Snapshot& copy,
                                             const json::Object& current_storage);

// At start: an apply the last run did not finish (it was killed) is undone, its settings put back
// from the undo copy it had written, so that the undo copy from before it stays the one.
void finish_interrupted_apply(const shell::AppHandle& app);

// cloud_undo_restore: applies the undo copy.
shell::Result<AppSettings> cloud_undo_restore(const shell::AppHandle& app, const json::Object& current_storage);

// The module in the program's start and exit (module.cpp).
extern const modules::Descriptor descriptor;

}  // namespace cloud
