/*
 * Decides at each step whether a boost is due and moves the system into the boosted state or back
 * out of it. boost_step takes a process list, picks the background processes to hold down, lowers
 * them and trims their working sets at intervals. OptimizerData carries the state between steps:
 * `throttled` keeps a process from being lowered twice, and `record` holds what each one was
 * before. The record has to be on disk before a process is touched, because restore_all and, after
 * a kill, recover_boost_record put back only what a record names.
 */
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
constexpr std::uint32_t kTrimAccess = platform::process_access::query_information | platform::process_access::set_quota;

// Compares against max - b because a + b itself could wrap. On an 8-bit scale, 250 + 10 tests 250
// > 255 - 10 and gives 255 instead of 4.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The control mask is set in both directions: it names the setting being decided, and the state
// mask gives its value, so `on == false` is an explicit off.
void set_efficiency_mode(platform::ProcessHandle& process, bool on) {
  platform::PowerThrottlingState state;
  state.control_mask = platform::PowerThrottlingState::execution_speed;
  state.state_mask = on ? platform::PowerThrottlingState::execution_speed : 0;
  (void)process.set_power_throttling(state);
}

// What one candidate is before the boost lowers it, read through the handle the change then uses.
struct Lowering {
  // Held open from the look to the change: Windows does not reuse a process id while a handle to
  // the process is open, so the process recorded is the one lowered.
  std::unique_ptr<platform::ProcessHandle> handle;
  LoweredProcess was;
  // False when the class is already the target or could not be read; lower() then changes the
  // efficiency mode alone.
  bool set_class = false;
};

// Only reads; the process is not changed here. An image path or efficiency mode that cannot be
// read does not stop the lowering, and the record then keeps the field's default.
std::optional<Lowering> look_before_lowering(const OptimizerData& data, platform::ProcessControl& control,
                                             std::uint32_t pid) {
  const std::uint32_t target =
      data.config.aggressive_throttle ? platform::priority_class::idle : platform::priority_class::below_normal;
  auto opened = control.open(pid, kThrottleAccess);
  if (!opened) return std::nullopt;  // tried again at the next step
  Lowering lowering;
  lowering.handle = std::move(*opened);
  platform::ProcessHandle& process = *lowering.handle;
  // Without its start time a later process under the same id could be taken for it.
  auto started = process.creation_time();
  if (!started) return std::nullopt;
  lowering.was.pid = pid;
  lowering.was.started = *started;
  if (auto image = process.image_path()) lowering.was.image_path = std::move(*image);
  if (auto efficiency = process.efficiency_mode()) lowering.was.efficiency_mode = *efficiency;
  // A class of 0 means it could not be read: normal is recorded and the class is left alone. With
  // a target of below_normal, a normal process gets set_class = true and boost_class =
  // below_normal; one already at below_normal gets set_class = false and the same class in both
  // fields.
  const std::uint32_t current = process.priority_class();
  lowering.was.priority_class = current == 0 ? platform::priority_class::normal : current;
  lowering.set_class = current != 0 && current != target;
  lowering.was.boost_class = lowering.set_class ? target : lowering.was.priority_class;
  return lowering;
}

// Call only after the record holding `lowering.was` has been written. The map entry is made
// whatever the two changes returned, so throttle_new passes over this id from now on.
void lower(OptimizerData& data, Lowering& lowering) {
  if (lowering.set_class) (void)lowering.handle->set_priority_class(lowering.was.boost_class);
  set_efficiency_mode(*lowering.handle, true);
  lowering.handle.reset();
  data.throttled[lowering.was.pid] = lowering.was.priority_class;
}

// The new candidates are recorded first, all in one write, and lowered only once the record
// holds them; without the record nothing is changed (tried again at the next step).
void throttle_new(OptimizerData& data, platform::Platform& system, const std::vector<std::uint32_t>& candidates) {
  std::vector<Lowering> lowerings;
  for (std::uint32_t pid : candidates) {
    // A second look would read the class the boost itself set and record it as the original.
    if (data.throttled.count(pid)) continue;
    if (auto lowering = look_before_lowering(data, system.process_control, pid)) lowerings.push_back(std::move(*lowering));
  }
  if (lowerings.empty()) return;
  // Works on a copy, so a failed write leaves the record in memory as it was.
  BoostRecord record = data.record;
  for (const Lowering& lowering : lowerings) record.processes.push_back(lowering.was);
  if (!write_boost_record(system, record)) return;
  data.record = std::move(record);
  for (Lowering& lowering : lowerings) lower(data, lowering);
}

// Ends the lowering without ending the boost: only the process part of the record is emptied, and
// a saved plan stays in it.
void restore_processes(OptimizerData& data, platform::Platform& system) {
  data.throttled.clear();
  const std::vector<LoweredProcess> lowered = std::exchange(data.record.processes, {});
  for (const LoweredProcess& process : lowered) (void)restore_lowered_process(system.process_control, process);
  // The restore is repeated after a kill, and what is restored already stays as it is.
  (void)write_boost_record(system, data.record);
}

// Ended processes leave the map and the record.
void forget_ended(OptimizerData& data, platform::Platform& system, const std::unordered_set<std::uint32_t>& running) {
  // The map is in memory only, so just a change to the recorded processes costs a write.
  std::erase_if(data.throttled, [&](const auto& entry) { return !running.count(entry.first); });
  const auto gone = std::erase_if(data.record.processes, [&](const LoweredProcess& p) { return !running.count(p.pid); });
  if (gone > 0) (void)write_boost_record(system, data.record);
}

// Counts data.throttled, so it has to run after throttle_new. Without a watched game the manual
// mode's name stands in.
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
  // Only the process name is lower-cased here, so the watched names must already be in lower case
  // to match.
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
    // Comes before the filters: forget_ended needs the ids of all listed processes, and would
    // otherwise drop those that are not candidates.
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
  // Measured on both sides of the trim through one handle: 80 MB before and 30 MB after give 50
  // MB.
  auto before = process.memory_counters();
  if (!process.empty_working_set()) return 0;
  auto after = process.memory_counters();
  // A process can grow again before the second reading; the unsigned difference would then wrap to
  // a huge number.
  if (!before || !after || after->working_set_bytes > before->working_set_bytes) return 0;
  return before->working_set_bytes - after->working_set_bytes;
}

// 12.36 becomes 123.6, then 124, then 12.4.
double rounded_mb(double mb) { return std::round(mb * 10.0) / 10.0; }

void boost_step(OptimizerData& data, platform::Platform& system, const ProcessList& list, bool force_trim) {
  data.active_game = find_active_game(list, data.config.watched_games);
  // Manual mode needs no game; the automatic one needs both its setting and a running watched
  // game.
  const bool due = data.manual_boost || (data.config.auto_boost && data.active_game);
  if (!due) {
    if (data.boost_active) {
      restore_all(data, system);
      data.boost_active = false;
      data.message = std::string(kBoostEndedText);
    }
    return;
  }
  // Kept from before the flag is set: it marks the first step of a boost, which trims without
  // waiting and writes the opening message.
  const bool was_active = data.boost_active;
  data.boost_active = true;
  switch_power_plan(data, system);

  std::unordered_set<std::uint32_t> running;
  const std::vector<std::uint32_t> candidates =
      throttle_candidates(list, data.config, system.processes.current_process_id(), &running);
  // Runs before throttle_new, so an id dropped here is no longer skipped there if it turns up in a
  // later list.
  forget_ended(data, system, running);

  if (!data.config.throttle_background) {
    // The setting can be turned off during a boost; what was lowered so far then goes back while
    // the boost goes on.
    if (!data.record.processes.empty() || !data.throttled.empty()) restore_processes(data, system);
  } else {
    throttle_new(data, system, candidates);
  }

  const auto now = system.clock.now();
  // With trim_ram on, trims at the first step and then once kTrimSpacing has passed: after a trim
  // at 100 s, a step at 115 s skips it and one at 120 s trims.
  const bool trim = force_trim || (data.config.trim_ram && (!was_active || !data.last_trim_at ||
                                                            now - *data.last_trim_at >= kTrimSpacing));
  if (!trim) {
    if (!was_active) data.message = begin_message(data, std::nullopt);
    return;
  }
  std::uint64_t freed = 0;
  for (std::uint32_t pid : candidates) freed = add_saturating(freed, trim_working_set(system.process_control, pid));
  // 52,953,088 bytes give 50.5 MB.
  const double mb = static_cast<double>(freed) / (1024.0 * 1024.0);
  data.freed_ram_mb = rounded_mb(data.freed_ram_mb + mb);
  data.last_trim_mb = rounded_mb(mb);
  // Read again after the trimming, so the spacing counts from its end.
  data.last_trim_at = system.clock.now();
  if (!was_active) data.message = begin_message(data, mb);
}

void restore_all(OptimizerData& data, platform::Platform& system) {
  data.throttled.clear();
  for (const LoweredProcess& process : data.record.processes) (void)restore_lowered_process(system.process_control, process);
  // Only the process list is emptied here; the plan fields are still in the record when
  // restore_power_plan runs.
  data.record.processes.clear();
  restore_power_plan(data, system);
  // Removed only once everything is back.
  data.record = BoostRecord{};
  (void)write_boost_record(system, data.record);
}

void recover_boost_record(OptimizerData& data, platform::Platform& system) {
  // Read from disk, since data.record does not outlive the program that made it.
  std::optional<BoostRecord> left = read_boost_record();
  if (!left) return;
  for (const LoweredProcess& process : left->processes) (void)restore_lowered_process(system.process_control, process);
  // A plan saved without a switch needs no restoring, so both fields must be present.
  if (left->plan_switched && left->plan_before) {
    (void)run_powercfg(system, {"/setactive", *left->plan_before});
  }
  data.record = BoostRecord{};
  (void)write_boost_record(system, BoostRecord{});
}

}  // namespace optimizer
