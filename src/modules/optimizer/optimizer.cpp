#include "modules/optimizer/optimizer.h"

#include "core/data_files/data_files.h"
#include "modules/optimizer/boost.h"
#include "modules/optimizer/power_plans.h"
#include "modules/optimizer/process_list.h"
#include "modules/optimizer/settings.h"
#include "modules/optimizer/status.h"
#include "shell/window_labels.h"

namespace optimizer {

namespace {

using shell::failure;

platform::Platform& system_of(const shell::AppHandle& app) { return app.state<platform::Platform>(); }

// A new list with every process and its memory, and the machine's memory.
ProcessList memory_list(platform::Platform& system) {
  ProcessList list;
  list.refresh_processes(system.processes, system.clock, false);
  list.refresh_memory(system.system_info);
  return list;
}

}  // namespace

OptimizerConfig load_settings() {
  auto path = data_files::app_data_file(kSettingsFileName);
  if (!path) return default_config();
  auto text = data_files::read_whole_file(*path);
  if (!text) return default_config();
  return settings_from_file_text(*text).value_or(default_config());
}

shell::Result<void> save_config(platform::Platform& system, const OptimizerConfig& config) {
  auto path = data_files::app_data_file(kSettingsFileName);
  if (!path) return failure(path.error());
  auto written = data_files::atomic_write_settings(system.files, system.processes, *path, serialize_config_indented(config));
  if (!written) return failure(written.error());
  return {};
}

void boost_monitor_tick(OptimizerState& state, const MonitorLinks& links, ProcessList& list) {
  platform::Platform& system = *links.system;
  {
    auto held = state.data.lock();
    if (!held) return;
    if (!(*held)->manual_boost && !(*held)->config.auto_boost && !(*held)->boost_active) return;
  }
  if (links.refresh) {
    links.refresh(list);
  } else {
    list.refresh_processes(system.processes, system.clock, false);
  }
  bool changed = false;
  {
    auto held = state.data.lock();
    if (!held) return;
    // The shutdown may have restored everything since this tick's first look.
    if (state.stop_requested) return;
    OptimizerData& data = **held;
    const bool was_active = data.boost_active;
    const std::size_t was_throttled = data.throttled.size();
    const std::optional<std::string> was_game = data.active_game;
    boost_step(data, system, list, false);
    changed = data.boost_active != was_active || data.throttled.size() != was_throttled || data.active_game != was_game;
  }
  if (changed && links.announce_change) links.announce_change();
}

void start_optimizer(OptimizerState& state, MonitorLinks links) {
  OptimizerConfig config = load_settings();
  // A boost the last run could not end is undone before the plan is named and any boost begins
  // (it runs powercfg only when such a boost left its record).
  if (auto held = state.data.lock()) recover_boost_record(**held, *links.system);
  if (auto held = state.data.lock()) (*held)->config = std::move(config);
  state.monitor.start([&state, links = std::move(links)](std::stop_token stop) {
    // The active plan is named on the monitor's thread, so that the start waits for no powercfg;
    // until then the status asks for it itself, and a plan the boost set meanwhile stays.
    const auto guid = active_scheme_guid(*links.system);
    std::string plan = guid ? plan_name(*guid) : std::string(kBalancedName);
    if (auto held = state.data.lock(); held && (*held)->active_power_plan.empty()) {
      (*held)->active_power_plan = std::move(plan);
    }
    ProcessList list;
    while (links.system->clock.sleep_for(kMonitorPeriod, stop) && !state.stop_requested) {
      boost_monitor_tick(state, links, list);
    }
  });
}

void start_optimizer(const shell::AppHandle& app) {
  MonitorLinks links;
  links.system = &system_of(app);
  links.announce_change = [app] { (void)app.emit_to(shell::labels::kMain, kChangedEvent, json::Value()); };
  start_optimizer(app.state<OptimizerState>(), std::move(links));
}

void shutdown(OptimizerState& state, platform::Platform& system) {
  state.stop_requested = true;
  if (auto held = state.data.lock()) {
    (*held)->manual_boost = false;
    restore_all(**held, system);
    (*held)->boost_active = false;
  }
  state.monitor.stop();
}

void shutdown(const shell::AppHandle& app) { shutdown(app.state<OptimizerState>(), system_of(app)); }

shell::Result<OptimizerStatus> toggle_boost(OptimizerState& state, platform::Platform& system, bool enabled) {
  ProcessList list = memory_list(system);
  auto held = state.data.lock();
  if (!held) return failure(kBusyText);
  OptimizerData& data = **held;
  data.manual_boost = enabled;
  if (enabled) {
    boost_step(data, system, list, true);
  } else if (!(data.config.auto_boost && find_active_game(list, data.config.watched_games))) {
    restore_all(data, system);
    data.boost_active = false;
    data.message = std::string(kManualBoostOffText);
  }
  return build_status(data, system, list, true);
}

shell::Result<OptimizerStatus> set_config(OptimizerState& state, platform::Platform& system, const OptimizerConfig& config) {
  std::lock_guard whole_command(state.config_command);
  const OptimizerConfig normal = normalize_config(config);
  if (auto saved = save_config(system, normal); !saved) return failure(saved.error());
  ProcessList list = memory_list(system);
  auto held = state.data.lock();
  if (!held) return failure(kBusyText);
  OptimizerData& data = **held;
  data.config = normal;
  boost_step(data, system, list, false);
  return build_status(data, system, list, true);
}

shell::Result<OptimizerStatus> status_now(OptimizerState& state, platform::Platform& system) {
  using namespace std::chrono_literals;
  ProcessList list;
  list.refresh_processes(system.processes, system.clock, true);
  system.clock.sleep_for(160ms);
  list.refresh_processes(system.processes, system.clock, true);
  list.refresh_memory(system.system_info);
  auto held = state.data.lock();
  if (!held) return failure(kBusyText);
  return build_status(**held, system, list, true);
}

// The blocking parts run on the runtime's blocking pool. An exception there ends the task without
// an answer, which the framework reports as the command's failure. Each job is a named variable:
// GCC 12 destroys a temporary of a co_await expression twice.
shell::Task<shell::Result<OptimizerStatus>> optimizer_status(shell::AppHandle app) {
  auto job = [app] { return status_now(app.state<OptimizerState>(), system_of(app)); };
  co_return co_await app.runtime().blocking(job);
}

shell::Task<shell::Result<OptimizerStatus>> optimizer_toggle_boost(shell::AppHandle app, bool enabled) {
  auto job = [app, enabled] { return toggle_boost(app.state<OptimizerState>(), system_of(app), enabled); };
  co_return co_await app.runtime().blocking(job);
}

shell::Task<shell::Result<OptimizerStatus>> optimizer_set_config(shell::AppHandle app, OptimizerConfig config) {
  auto job = [app, config = std::move(config)] { return set_config(app.state<OptimizerState>(), system_of(app), config); };
  co_return co_await app.runtime().blocking(job);
}

}  // namespace optimizer
