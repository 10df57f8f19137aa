#pragma once
// The optimizer's records: its settings with the default record, the chosen tweaks, the registry
// backup of the tweaks, and the status reply with its process groups and tweak state.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace optimizer {

// The games whose running process starts the automatic boost, in the default record's order.
inline constexpr std::array<std::string_view, 11> kDefaultWatchedGames = {
    "cs2.exe",     "dota2.exe",    "valorant-win64-shipping.exe", "rustclient.exe", "gta5.exe",
    "r5apex.exe",  "fortniteclient-win64-shipping.exe",           "overwatch.exe",  "tslgame.exe",
    "javaw.exe",   "minecraft.windows.exe"};

// The known background programs: the default `throttle_apps`, and the names whose process group is
// marked as a known hog whatever the current list holds.
inline constexpr std::array<std::string_view, 22> kKnownBackgroundPrograms = {
    "chrome.exe",        "msedge.exe",         "opera.exe",      "opera_gx.exe",      "firefox.exe",
    "yandex.exe",        "browser.exe",        "discord.exe",    "telegram.exe",      "steamwebhelper.exe",
    "epicwebhelper.exe", "spotify.exe",        "qbittorrent.exe", "utorrent.exe",     "onedrive.exe",
    "wallpaper32.exe",   "wallpaper64.exe",    "searchhost.exe", "widgets.exe",       "phoneexperiencehost.exe",
    "ms-teams.exe",      "teams.exe"};

bool is_known_background_program(std::string_view name);

// "optimizer.json" (indented), the `config` argument of optimizer_set_config, the `config` of the status.
struct OptimizerConfig {
  bool auto_boost = false;
  bool throttle_background = false;
  bool aggressive_throttle = false;
  bool trim_ram = false;
  bool high_performance_power = false;
  std::vector<std::string> watched_games;
  std::vector<std::string> throttle_apps;
  friend bool operator==(const OptimizerConfig&, const OptimizerConfig&) = default;
};

// A new default record (fresh lists each call).
OptimizerConfig default_config();

// "struct OptimizerConfig"; missing fields from the default record; lists replace, never merge.
const json::Record<OptimizerConfig>& json_record(const OptimizerConfig*);
json::Result<OptimizerConfig> deserialize_config(std::string_view text);
json::Result<OptimizerConfig> config_from_value(const json::Value& value);
// Compact, for the status reply.
std::string serialize_config(const OptimizerConfig& config);
// Indented, the content of "optimizer.json".
std::string serialize_config_indented(const OptimizerConfig& config);

// The `tweaks` argument of optimizer_apply_tweaks: all four flags required.
struct TweaksSelection {
  bool game_dvr_off = false;
  bool game_mode_on = false;
  bool transparency_off = false;
  bool windowed_optimizations = false;
  friend bool operator==(const TweaksSelection&, const TweaksSelection&) = default;
};
const json::Record<TweaksSelection>& json_record(const TweaksSelection*);
json::Result<TweaksSelection> tweaks_selection_from_value(const json::Value& value);

// "optimizer_tweaks_backup.json": the per-user registry values from before the first apply; an
// absent value did not exist then.
struct TweaksBackup {
  std::optional<std::uint32_t> app_capture_enabled;
  std::optional<std::uint32_t> game_dvr_enabled;
  std::optional<std::uint32_t> auto_game_mode_enabled;
  std::optional<std::uint32_t> allow_auto_game_mode;
  std::optional<std::uint32_t> enable_transparency;
  std::optional<std::string> dx_global_settings;
  friend bool operator==(const TweaksBackup&, const TweaksBackup&) = default;
};
const json::Record<TweaksBackup>& json_record(const TweaksBackup*);
json::Result<TweaksBackup> deserialize_tweaks_backup(std::string_view text);
// Indented, the content of "optimizer_tweaks_backup.json".
std::string serialize_tweaks_backup(const TweaksBackup& backup);

// All running processes of one executable name.
struct ProcessGroup {
  std::string name;
  std::uint64_t instances = 0;
  double memory_mb = 0;
  float cpu_percent = 0;
  bool is_known_hog = false;
  bool in_throttle_list = false;
  bool currently_throttled = false;
};
const json::Record<ProcessGroup>& json_record(const ProcessGroup*);
std::string serialize_process_group(const ProcessGroup& group);

// Throttled groups first, then those in the throttle list, then the larger memory (IEEE total
// order, so NaN has a place); nothing else counts. Allocates nothing.
bool hog_before(const ProcessGroup& a, const ProcessGroup& b);
// Stable: groups equal in all three keys keep their order.
void sort_process_groups(std::vector<ProcessGroup>& groups);

struct TweaksStatus {
  bool game_dvr_off = false;
  bool game_mode_on = false;
  bool transparency_off = false;
  bool windowed_optimizations = false;
  bool has_backup = false;
};
const json::Record<TweaksStatus>& json_record(const TweaksStatus*);
std::string serialize_tweaks_status(const TweaksStatus& status);

inline constexpr std::string_view kReadyMessage = "Готов: включите авто-буст или запустите вручную";

// The reply of every optimizer command.
struct OptimizerStatus {
  bool boost_active = false;
  bool manual_boost = false;
  std::string mode;  // "manual", "auto" or "idle"
  std::optional<std::string> active_game;
  std::uint64_t throttled_count = 0;
  double freed_ram_mb = 0;
  double last_trim_mb = 0;
  double total_ram_mb = 0;
  double used_ram_mb = 0;
  float ram_percent = 0;
  std::string active_power_plan;
  std::optional<std::string> saved_power_plan;
  OptimizerConfig config;
  std::vector<ProcessGroup> hogs;
  TweaksStatus tweaks;
  std::string message;
};
const json::Record<OptimizerStatus>& json_record(const OptimizerStatus*);
std::string serialize_status(const OptimizerStatus& status);

}  // namespace optimizer
