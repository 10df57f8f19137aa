#include "modules/optimizer/boost.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "modules/optimizer/power_plans.h"
#include "modules/optimizer/settings.h"
#include "core/unicode/unicode.h"

namespace optimizer {

namespace {

constexpr std::uint32_t kThrottleAccess = platform::process_access::query_information |
                                          platform::process_access::set_information;
constexpr std::uint32_t kRestoreAccess = platform::process_access::set_information;
constexpr std::uint32_t kTrimAccess = platform::process_access::query_information | platform::process_access::set_quota;

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void set_efficiency_mode(platform::ProcessHandle& process, bool on) {
  platform::PowerThrottlingState state;
  state.control_mask = platform::PowerThrottlingState::execution_speed;
  state.state_mask = on ? platform::PowerThrottlingState::execution_speed : 0;
  (void)process.set_power_throttling(state);
}

void throttle(OptimizerData& data, platform::ProcessControl& control, std::uint32_t pid) {
  const std::uint32_t target =
      data.config.aggressive_throttle ? platform::priority_class::idle : platform::priority_class::below_normal;
  auto opened = control.open(pid, kThrottleAccess);
  if (!opened) return;  // tried again at the next step
  platform::ProcessHandle& process = **opened;
  std::uint32_t remembered = process.priority_class();
  if (remembered == 0) {
    remembered = platform::priority_class::normal;
  } else if (remembered != target) {
    (void)process.set_priority_class(target);
  }
  set_efficiency_mode(process, true);
  data.throttled[pid] = remembered;
}

void restore_process(platform::ProcessControl& control, std::uint32_t pid, std::uint32_t priority_class) {
  auto opened = control.open(pid, kRestoreAccess);
  if (!opened) return;
  (void)(*opened)->set_priority_class(priority_class);
  set_efficiency_mode(**opened, false);
}

void restore_processes(OptimizerData& data, platform::ProcessControl& control) {
  const auto throttled = std::exchange(data.throttled, {});
  for (const auto& [pid, priority_class] : throttled) restore_process(control, pid, priority_class);
}

std::string begin_message(const OptimizerData& data, std::optional<double> freed_mb) {
  const std::string who = data.active_game.value_or(std::string(kManualModeName));
  const std::string count = std::to_string(data.throttled.size());
  std::string text = "Буст активен (" + who + "): приглушено " + count + " фоновых процессов";
  if (freed_mb) {
    char amount[64];
    std::snprintf(amount, sizeof amount, "%.1f", *freed_mb);
    text += std::string(", освобождено ") + amount + " МБ ОЗУ";
  }
  return text + ".";
}

}  // namespace

std::optional<std::string> find_active_game(const ProcessList& list, const std::vector<std::string>& watched_games) {
  if (watched_games.empty()) return std::nullopt;
  const std::unordered_set<std::string> watched(watched_games.begin(), watched_games.end());
  for (const ListedProcess& process : list.processes()) {
    std::string name = unicode::ascii_lower(process.name);
    if (watched.count(name)) return name;
  }
  return std::nullopt;
}

std::vector<std::uint32_t> throttle_candidates(const ProcessList& list, const OptimizerConfig& config,
                                               std::uint32_t own_pid, std::unordered_set<std::uint32_t>* running) {
  const std::unordered_set<std::string> throttle(config.throttle_apps.begin(), config.throttle_apps.end());
  const std::unordered_set<std::string> watched(config.watched_games.begin(), config.watched_games.end());
  std::vector<std::uint32_t> candidates;
  for (const ListedProcess& process : list.processes()) {
    if (running) running->insert(process.pid);
    if (process.pid < 5 || process.pid == own_pid) continue;
    const std::string name = unicode::ascii_lower(process.name);
    if (!throttle.count(name) || watched.count(name) || is_protected(name)) continue;
    candidates.push_back(process.pid);
  }
  return candidates;
}

std::uint64_t trim_working_set(platform::ProcessControl& control, std::uint32_t pid) {
  auto opened = control.open(pid, kTrimAccess);
  if (!opened) return 0;
  platform::ProcessHandle& process = **opened;
  auto before = process.memory_counters();
  if (!process.empty_working_set()) return 0;
  auto after = process.memory_counters();
  if (!before || !after || after->working_set_bytes > before->working_set_bytes) return 0;
  return before->working_set_bytes - after->working_set_bytes;
}

double rounded_mb(double mb) { return std::round(mb * 10.0) / 10.0; }

void boost_step(OptimizerData& data, platform::Platform& system, const ProcessList& list, bool force_trim) {
  data.active_game = find_active_game(list, data.config.watched_games);
  const bool due = data.manual_boost || (data.config.auto_boost && data.active_game);
  if (!due) {
    if (data.boost_active) {
      restore_all(data, system);
      data.boost_active = false;
      data.message = std::string(kBoostEndedText);
    }
    return;
  }
  const bool was_active = data.boost_active;
  data.boost_active = true;
  switch_power_plan(data, system);

  std::unordered_set<std::uint32_t> running;
  const std::vector<std::uint32_t> candidates =
      throttle_candidates(list, data.config, system.processes.current_process_id(), &running);
  std::erase_if(data.throttled, [&](const auto& entry) { return !running.count(entry.first); });

  if (!data.config.throttle_background) {
    restore_processes(data, system.process_control);
  } else {
    for (std::uint32_t pid : candidates) {
      if (!data.throttled.count(pid)) throttle(data, system.process_control, pid);
    }
  }

  const auto now = system.clock.now();
  const bool trim = force_trim || (data.config.trim_ram && (!was_active || !data.last_trim_at ||
                                                            now - *data.last_trim_at >= kTrimSpacing));
  if (!trim) {
    if (!was_active) data.message = begin_message(data, std::nullopt);
    return;
  }
  std::uint64_t freed = 0;
  for (std::uint32_t pid : candidates) freed = add_saturating(freed, trim_working_set(system.process_control, pid));
  const double mb = static_cast<double>(freed) / (1024.0 * 1024.0);
  data.freed_ram_mb = rounded_mb(data.freed_ram_mb + mb);
  data.last_trim_mb = rounded_mb(mb);
  data.last_trim_at = system.clock.now();
  if (!was_active) data.message = begin_message(data, mb);
}

void restore_all(OptimizerData& data, platform::Platform& system) {
  restore_processes(data, system.process_control);
  restore_power_plan(data, system);
}

}  // namespace optimizer
