/*
 * Gives the optimizer's structs their JSON form and supplies the default settings and the order of
 * process groups. Each struct has a json_record overload that pairs field names with members, and
 * the short read and write functions hand over to the json library, which works from that pairing.
 * The names are a contract with the settings file, the backup file and the readers of the status,
 * so a renamed one no longer matches what was stored or expected.
 */
#include "modules/optimizer/records.h"

#include <algorithm>
#include <compare>

namespace optimizer {

// The comparison is exact and the table is lower case, so the caller must lower the name first:
// "chrome.exe" is found, "Chrome.exe" is not.
bool is_known_background_program(std::string_view name) {
  return std::find(kKnownBackgroundPrograms.begin(), kKnownBackgroundPrograms.end(), name) !=
         kKnownBackgroundPrograms.end();
}

OptimizerConfig default_config() {
  // A plain OptimizerConfig has every flag off and both lists empty, which is not the default
  // record. Code that needs the defaults must call this function; a new setting needs its default
  // here as well as in the struct.
  OptimizerConfig config;
  config.auto_boost = false;
  config.throttle_background = true;
  config.aggressive_throttle = false;
  config.trim_ram = true;
  config.high_performance_power = true;
  config.watched_games.assign(kDefaultWatchedGames.begin(), kDefaultWatchedGames.end());
  config.throttle_apps.assign(kKnownBackgroundPrograms.begin(), kKnownBackgroundPrograms.end());
  return config;
}

// The unnamed pointer carries no data; its type alone picks the overload. The record is a
// function-local static, built once on the first call, so the returned reference stays valid for
// later callers. The other json_record functions work the same way.
const json::Record<OptimizerConfig>& json_record(const OptimizerConfig*) {
  static const json::Record<OptimizerConfig> record =
      json::Record<OptimizerConfig>("OptimizerConfig")
          .default_record(default_config)
          .field("autoBoost", &OptimizerConfig::auto_boost)
          .field("throttleBackground", &OptimizerConfig::throttle_background)
          .field("aggressiveThrottle", &OptimizerConfig::aggressive_throttle)
          .field("trimRam", &OptimizerConfig::trim_ram)
          .field("highPerformancePower", &OptimizerConfig::high_performance_power)
          .field("watchedGames", &OptimizerConfig::watched_games)
          .field("throttleApps", &OptimizerConfig::throttle_apps);
  return record;
}

// Text and an already parsed value are read as the same type, so the settings file and the
// command's argument share one set of field names and defaults.
json::Result<OptimizerConfig> deserialize_config(std::string_view text) { return json::read<OptimizerConfig>(text); }
json::Result<OptimizerConfig> config_from_value(const json::Value& value) {
  return json::from_value<OptimizerConfig>(value);
}
std::string serialize_config(const OptimizerConfig& config) { return json::write(config); }
std::string serialize_config_indented(const OptimizerConfig& config) { return json::write_indented(config); }

// There is no default record here, unlike for OptimizerConfig: a selection with a flag left out
// must not be filled in silently, since each flag is a choice to apply.
const json::Record<TweaksSelection>& json_record(const TweaksSelection*) {
  static const json::Record<TweaksSelection> record =
      json::Record<TweaksSelection>("TweaksSelection")
          .field("gameDvrOff", &TweaksSelection::game_dvr_off)
          .field("gameModeOn", &TweaksSelection::game_mode_on)
          .field("transparencyOff", &TweaksSelection::transparency_off)
          .field("windowedOptimizations", &TweaksSelection::windowed_optimizations);
  return record;
}

json::Result<TweaksSelection> tweaks_selection_from_value(const json::Value& value) {
  return json::from_value<TweaksSelection>(value);
}

// Every member is optional and marked json::absent, because a registry value that did not exist is
// a different state from one that was 0. A new backup value needs the same mark to keep the two
// apart.
const json::Record<TweaksBackup>& json_record(const TweaksBackup*) {
  static const json::Record<TweaksBackup> record =
      json::Record<TweaksBackup>("TweaksBackup")
          .field("appCaptureEnabled", &TweaksBackup::app_capture_enabled, json::absent)
          .field("gameDvrEnabled", &TweaksBackup::game_dvr_enabled, json::absent)
          .field("autoGameModeEnabled", &TweaksBackup::auto_game_mode_enabled, json::absent)
          .field("allowAutoGameMode", &TweaksBackup::allow_auto_game_mode, json::absent)
          .field("enableTransparency", &TweaksBackup::enable_transparency, json::absent)
          .field("dxGlobalSettings", &TweaksBackup::dx_global_settings, json::absent);
  return record;
}

json::Result<TweaksBackup> deserialize_tweaks_backup(std::string_view text) { return json::read<TweaksBackup>(text); }
std::string serialize_tweaks_backup(const TweaksBackup& backup) { return json::write_indented(backup); }

const json::Record<ProcessGroup>& json_record(const ProcessGroup*) {
  static const json::Record<ProcessGroup> record = json::Record<ProcessGroup>("ProcessGroup")
                                                       .field("name", &ProcessGroup::name)
                                                       .field("instances", &ProcessGroup::instances)
                                                       .field("memoryMb", &ProcessGroup::memory_mb)
                                                       .field("cpuPercent", &ProcessGroup::cpu_percent)
                                                       .field("isKnownHog", &ProcessGroup::is_known_hog)
                                                       .field("inThrottleList", &ProcessGroup::in_throttle_list)
                                                       .field("currentlyThrottled", &ProcessGroup::currently_throttled);
  return record;
}

std::string serialize_process_group(const ProcessGroup& group) { return json::write(group); }

bool hog_before(const ProcessGroup& a, const ProcessGroup& b) {
  if (a.currently_throttled != b.currently_throttled) return a.currently_throttled;
  if (a.in_throttle_list != b.in_throttle_list) return a.in_throttle_list;
  // A result above 0 means that a has more memory, so larger groups come first, and equal ones
  // give false as a sort requires. A plain > would make NaN equal to every number and break the
  // ordering. A throttled group of 50 MB precedes a listed one of 900 MB, which precedes an
  // unlisted one of 2000 MB.
  return std::strong_order(a.memory_mb, b.memory_mb) > 0;
}

void sort_process_groups(std::vector<ProcessGroup>& groups) {
  // Two groups with the same flags and 300 MB each stay in the order the caller built, so that
  // order decides ties.
  std::stable_sort(groups.begin(), groups.end(), hog_before);
}

const json::Record<TweaksStatus>& json_record(const TweaksStatus*) {
  // The first four names are those of TweaksSelection, so the reported state and the requested one
  // line up; a rename belongs in both.
  static const json::Record<TweaksStatus> record = json::Record<TweaksStatus>("TweaksStatus")
                                                       .field("gameDvrOff", &TweaksStatus::game_dvr_off)
                                                       .field("gameModeOn", &TweaksStatus::game_mode_on)
                                                       .field("transparencyOff", &TweaksStatus::transparency_off)
                                                       .field("windowedOptimizations", &TweaksStatus::windowed_optimizations)
                                                       .field("hasBackup", &TweaksStatus::has_backup);
  return record;
}

std::string serialize_tweaks_status(const TweaksStatus& status) { return json::write(status); }

const json::Record<OptimizerStatus>& json_record(const OptimizerStatus*) {
  // The members config, hogs and tweaks are records themselves and take their form from their own
  // json_record overloads. A member added to OptimizerStatus reaches the reply only when it gets a
  // field here. The optional activeGame and savedPowerPlan go without the json::absent mark that
  // the backup's fields have.
  static const json::Record<OptimizerStatus> record = json::Record<OptimizerStatus>("OptimizerStatus")
                                                          .field("boostActive", &OptimizerStatus::boost_active)
                                                          .field("manualBoost", &OptimizerStatus::manual_boost)
                                                          .field("mode", &OptimizerStatus::mode)
                                                          .field("activeGame", &OptimizerStatus::active_game)
                                                          .field("throttledCount", &OptimizerStatus::throttled_count)
                                                          .field("freedRamMb", &OptimizerStatus::freed_ram_mb)
                                                          .field("lastTrimMb", &OptimizerStatus::last_trim_mb)
                                                          .field("totalRamMb", &OptimizerStatus::total_ram_mb)
                                                          .field("usedRamMb", &OptimizerStatus::used_ram_mb)
                                                          .field("ramPercent", &OptimizerStatus::ram_percent)
                                                          .field("activePowerPlan", &OptimizerStatus::active_power_plan)
                                                          .field("savedPowerPlan", &OptimizerStatus::saved_power_plan)
                                                          .field("config", &OptimizerStatus::config)
                                                          .field("hogs", &OptimizerStatus::hogs)
                                                          .field("tweaks", &OptimizerStatus::tweaks)
                                                          .field("message", &OptimizerStatus::message);
  return record;
}

std::string serialize_status(const OptimizerStatus& status) { return json::write(status); }

}  // namespace optimizer
