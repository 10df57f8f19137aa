/*
 * Builds the status record from three sources: the optimizer's shared state, a process list the
 * caller has already refreshed, and the user's registry. build_status does the assembly, calling
 * process_groups only on request and read_tweaks_status on every call. The registry readers turn a
 * missing or unusable value into an empty optional, so a tweak that cannot be read shows as not
 * applied instead of failing the reply. The caller keeps the state locked for the whole call,
 * since the record is copied out of it field by field.
 */
#include "modules/optimizer/status.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <unordered_set>

#include "core/data_files/data_files.h"
#include "modules/optimizer/boost.h"
#include "modules/optimizer/power_plans.h"
#include "modules/optimizer/settings.h"
#include "core/unicode/unicode.h"

namespace optimizer {

namespace {

constexpr double kMebibyte = 1024.0 * 1024.0;
constexpr double kKeptGroupMb = 25.0;
constexpr float kKeptGroupCpu = 0.5f;

// Running totals for the processes that share one lower-cased name.
struct Accumulator {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  float cpu = 0;
  bool throttled = false;
};

bool has_backup_file() {
  auto path = data_files::app_data_file(kTweaksBackupFileName);
  if (!path) return false;
  std::error_code error;
  // The error-code overload does not throw; a path that cannot be examined counts as no backup.
  return std::filesystem::exists(*path, error) && !error;
}

std::vector<ProcessGroup> process_groups(const OptimizerData& data, platform::Platform& system, const ProcessList& list) {
  // Lookups below use lower-cased process names, so a config entry matches only if it is
  // lower-case too, as normalize_config leaves it.
  const std::unordered_set<std::string> throttle(data.config.throttle_apps.begin(), data.config.throttle_apps.end());
  const std::unordered_set<std::string> watched(data.config.watched_games.begin(), data.config.watched_games.end());
  const std::uint32_t own = system.processes.current_process_id();
  std::map<std::string, Accumulator> by_name;
  for (const ListedProcess& process : list.processes()) {
    // On Windows, ids 0 and 4 belong to the idle and System processes; the program also leaves
    // itself out.
    if (process.pid < 5 || process.pid == own) continue;
    std::string name = unicode::ascii_lower(process.name);
    if (name.size() < 4 || !name.ends_with(".exe") || is_protected(name) || watched.count(name)) continue;
    Accumulator& sum = by_name[std::move(name)];
    ++sum.count;
    // The room left is compared before adding, so the sum stops at the maximum instead of wrapping
    // round to a small number.
    sum.bytes = process.working_set_bytes > std::numeric_limits<std::uint64_t>::max() - sum.bytes
                    ? std::numeric_limits<std::uint64_t>::max()
                    : sum.bytes + process.working_set_bytes;
    sum.cpu += process.cpu_percent;
    // One throttled instance marks the whole group.
    if (!data.throttled.empty() && data.throttled.count(process.pid)) sum.throttled = true;
  }
  std::vector<ProcessGroup> groups;
  for (const auto& [name, sum] : by_name) {
    ProcessGroup group;
    group.name = name;
    group.instances = sum.count;
    // Rounded to one decimal: 26,000,000 bytes is 24.795 MiB, which becomes 248 tenths and then
    // 24.8.
    group.memory_mb = std::round(static_cast<double>(sum.bytes) / kMebibyte * 10.0) / 10.0;
    group.cpu_percent = std::round(sum.cpu * 10.0f) / 10.0f;
    group.is_known_hog = is_known_background_program(name);
    group.in_throttle_list = throttle.count(name) > 0;
    group.currently_throttled = sum.throttled;
    // The limits are tested on the rounded figures, so 24.96 MiB counts as 25.0 and passes. A
    // group in the throttle list passes however small it is.
    if (group.memory_mb >= kKeptGroupMb || group.in_throttle_list || group.cpu_percent >= kKeptGroupCpu) {
      groups.push_back(std::move(group));
    }
  }
  sort_process_groups(groups);
  // The cut must follow the sort, because it simply drops the tail; a group from the throttle list
  // can be dropped here too.
  if (groups.size() > kMaxProcessGroups) groups.resize(kMaxProcessGroups);
  return groups;
}

}  // namespace

std::optional<std::uint32_t> read_user_dword(platform::Registry& registry, std::string_view key, std::string_view value) {
  auto opened = registry.open_key(key, platform::RegistryAccess::read);
  if (!opened) return std::nullopt;
  auto read = (*opened)->get_value(value);
  // The size check is what makes the four byte reads below valid.
  if (!read || read->data.size() != 4) return std::nullopt;
  const auto& d = read->data;
  if (read->type == platform::ValueType::dword) {
    // Bytes 01 00 00 00 give 1 here; the big-endian branch gives 1 for 00 00 00 01.
    return static_cast<std::uint32_t>(d[0]) | static_cast<std::uint32_t>(d[1]) << 8 |
           static_cast<std::uint32_t>(d[2]) << 16 | static_cast<std::uint32_t>(d[3]) << 24;
  }
  if (read->type == platform::ValueType::dword_big_endian) {
    return static_cast<std::uint32_t>(d[3]) | static_cast<std::uint32_t>(d[2]) << 8 |
           static_cast<std::uint32_t>(d[1]) << 16 | static_cast<std::uint32_t>(d[0]) << 24;
  }
  return std::nullopt;
}

std::optional<std::string> read_dx_global_settings(platform::Registry& registry) {
  auto opened = registry.open_key(kGpuPreferencesKey, platform::RegistryAccess::read);
  if (!opened) return std::nullopt;
  auto read = (*opened)->get_value(kDxGlobalSettingsValue);
  if (!read) return std::nullopt;
  if (auto text = read->as_text()) return text;
  // Tried only when the value is not a single text; an empty list of parts gives an empty string,
  // not an empty optional.
  if (auto texts = read->as_texts()) {
    std::string joined;
    for (std::size_t i = 0; i < texts->size(); ++i) {
      if (i) joined += '\n';
      joined += (*texts)[i];
    }
    return joined;
  }
  return std::nullopt;
}

TweaksStatus read_tweaks_status(platform::Registry& registry) {
  TweaksStatus tweaks;
  // An empty optional never equals a number, so a missing value reads as "not off". Both values
  // must be 0.
  tweaks.game_dvr_off = read_user_dword(registry, kGameDvrKey, "AppCaptureEnabled") == 0u &&
                        read_user_dword(registry, kGameConfigStoreKey, "GameDVR_Enabled") == 0u;
  tweaks.game_mode_on = read_user_dword(registry, kGameBarKey, "AutoGameModeEnabled") == 1u;
  tweaks.transparency_off = read_user_dword(registry, kPersonalizeKey, "EnableTransparency") == 0u;
  tweaks.windowed_optimizations =
      read_dx_global_settings(registry).value_or(std::string()).find(kSwapEffectUpgradeOn) != std::string::npos;
  tweaks.has_backup = has_backup_file();
  return tweaks;
}

OptimizerStatus build_status(OptimizerData& data, platform::Platform& system, const ProcessList& list,
                             bool with_process_groups) {
  OptimizerStatus status;
  const platform::MemoryStatus& memory = list.memory();
  const double total_mb = static_cast<double>(memory.total_bytes) / kMebibyte;
  // The smaller of the two is subtracted, so available memory above the total gives 0 used instead
  // of an unsigned wrap.
  const std::uint64_t used_bytes = memory.total_bytes - std::min(memory.total_bytes, memory.available_bytes);
  const double used_mb = static_cast<double>(used_bytes) / kMebibyte;
  // Scaling by 1000 before rounding keeps one decimal: 6000 of 16000 MB is 0.375, then 375, then
  // 37.5. A zero total skips the division and leaves the field's default.
  if (total_mb > 0) status.ram_percent = static_cast<float>(std::round(used_mb / total_mb * 1000.0)) / 10.0f;
  status.total_ram_mb = std::round(total_mb);
  status.used_ram_mb = std::round(used_mb);

  status.boost_active = data.boost_active;
  status.manual_boost = data.manual_boost;
  // A manual boost wins over the active flag, so "auto" appears only when manual_boost is false.
  status.mode = data.manual_boost ? "manual" : data.boost_active ? "auto" : "idle";
  // The name held in the state comes first; the system is asked only when that is empty, and the
  // balanced plan's name stands in if no scheme is found.
  if (!data.active_power_plan.empty()) {
    status.active_power_plan = data.active_power_plan;
  } else if (auto guid = active_scheme_guid(system)) {
    status.active_power_plan = plan_name(*guid);
  } else {
    status.active_power_plan = std::string(kBalancedName);
  }
  status.active_game = data.active_game;
  status.throttled_count = data.throttled.size();
  status.freed_ram_mb = data.freed_ram_mb;
  status.last_trim_mb = data.last_trim_mb;
  if (data.saved_scheme_guid) status.saved_power_plan = plan_name(*data.saved_scheme_guid);
  status.config = data.config;
  // Without groups the list's processes are not read, so a list with only its memory refreshed is
  // enough.
  if (with_process_groups) status.hogs = process_groups(data, system, list);
  status.tweaks = read_tweaks_status(system.registry);
  status.message = data.message.empty() ? std::string(kReadyMessage) : data.message;
  return status;
}

}  // namespace optimizer
