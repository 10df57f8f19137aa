#pragma once
// The performance boost: while a watched game runs, or while the user asks for it, the fastest
// power plan, the background programs of the throttle list at a lower priority and in efficiency
// mode, and their working sets emptied; everything put back when the boost ends and at exit.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "modules/optimizer/boost_record.h"
#include "modules/optimizer/records.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "shell/app_handle.h"
#include "shell/guarded.h"
#include "shell/owned_thread.h"
#include "shell/result.h"
#include "shell/runtime.h"
#include "modules/module.h"

namespace optimizer {

class ProcessList;

inline constexpr std::string_view kBusyText = "Оптимизатор занят";
inline constexpr std::string_view kManualBoostOffText = "Ручной буст отключён. Приоритеты и питание восстановлены.";
inline constexpr std::string_view kChangedEvent = "optimizer-changed";
inline constexpr std::chrono::seconds kMonitorPeriod{2};

// Everything behind the module's one lock.
struct OptimizerData {
  OptimizerConfig config = default_config();
  bool boost_active = false;
  bool manual_boost = false;
  std::optional<std::string> active_game;        // lower case
  std::optional<std::string> saved_scheme_guid;  // present while the boost's own plan is in force
  std::string active_power_plan;                 // display name
  std::string message;
  std::map<std::uint32_t, std::uint32_t> throttled;  // pid -> the priority class it had
  // What "optimizer-boost.json" holds: every throttled process and the plan to come back to.
  BoostRecord record;
  std::optional<platform::Clock::Monotonic> last_trim_at;
  double freed_ram_mb = 0;
  double last_trim_mb = 0;
};

struct OptimizerState {
  shell::Guarded<OptimizerData> data;
  // Raised for good by the shutdown; no boost step runs once it is set.
  std::atomic<bool> stop_requested{false};
  // optimizer_set_config runs whole under it, so the file and the settings in force agree.
  std::mutex config_command;
  shell::OwnedThread monitor;  // joined by the shutdown
};

// What the boost monitor reaches outside the module.
struct MonitorLinks {
  platform::Platform* system = nullptr;
  std::function<void()> announce_change;  // "optimizer-changed" to "main"
  // Refreshes the monitor's process list between its two looks at the state; nothing: every
  // process with its memory.
  std::function<void(ProcessList&)> refresh;
};

// The settings of "optimizer.json" in the data folder, normalised; the defaults when it is
// missing or unusable.
OptimizerConfig load_settings();
// Writes "optimizer.json" in its indented form; the path's or the write's text on failure.
shell::Result<void> save_config(platform::Platform& system, const OptimizerConfig& config);

// One pass of the monitor after its sleep: nothing while no boost can be due, otherwise a
// refresh and one boost step, announced when the boost, the throttled count or the game changed.
void boost_monitor_tick(OptimizerState& state, const MonitorLinks& links, ProcessList& list);

// The settings loaded, the active plan named, the monitor started (a 2 s sleep, then a tick,
// until the shutdown).
void start_optimizer(OptimizerState& state, MonitorLinks links);
void start_optimizer(const shell::AppHandle& app);

// Stops the monitor for good and undoes the boost: every throttled process back to its class
// with efficiency mode off, the saved plan back. A poisoned lock leaves only the stop. Safe to run
// twice and from any thread.
void shutdown(OptimizerState& state, platform::Platform& system);
void shutdown(const shell::AppHandle& app);

// The blocking parts of the commands, for a state and the platform.
shell::Result<OptimizerStatus> toggle_boost(OptimizerState& state, platform::Platform& system, bool enabled);
shell::Result<OptimizerStatus> set_config(OptimizerState& state, platform::Platform& system, const OptimizerConfig& config);
shell::Result<OptimizerStatus> status_now(OptimizerState& state, platform::Platform& system);

// The commands; the command table lets only the main window call them.
shell::Task<shell::Result<OptimizerStatus>> optimizer_status(shell::AppHandle app);
shell::Task<shell::Result<OptimizerStatus>> optimizer_toggle_boost(shell::AppHandle app, bool enabled);
shell::Task<shell::Result<OptimizerStatus>> optimizer_set_config(shell::AppHandle app, OptimizerConfig config);

// The module in the program's start and exit (module.cpp).
extern const modules::Descriptor descriptor;

}  // namespace optimizer
