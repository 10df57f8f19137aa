#pragma once
// Priority classes, efficiency mode and working-set trims are simulated per process in the state
// file "process-control": no real process of this machine is ever reniced or trimmed. A record
// holds what the program set (class, efficiency flag, number of trims) and what a test scripted
// (the bytes a trim frees), for one process identified by its id and start time, so a later
// process with a reused id starts afresh. Unscripted, a process runs at NORMAL_PRIORITY_CLASS
// with efficiency mode off, and a trim frees nothing.
//
// Memory counters report the process's working set (real residency, or the simulated process's
// figure) less what trims through the same handle freed.
//
// Fault names (Windows codes), each alone or followed by ":" and a process id for that process
// only: "process.open", "process.set_priority", "process.power_throttling", "process.trim",
// "process.memory_counters", "process.times"; "process.priority_class" makes the class read answer 0 (its code
// is not used).

#include <cstdint>
#include <optional>

#include "platform/host/state_folder.h"
#include "platform/process_control.h"

namespace platform::host {

// What the simulated system holds for one process.
struct ControlledProcess {
  std::uint32_t priority_class = priority_class::normal;
  bool efficiency_mode = false;
  std::uint64_t trims = 0;
  std::uint64_t trim_frees = 0;  // bytes each trim frees (at most the working set)
};

class HostProcessControl final : public ProcessControl {
 public:
  explicit HostProcessControl(StateFolder folder) : folder_(std::move(folder)) {}
  Result<std::unique_ptr<ProcessHandle>> open(std::uint32_t pid, std::uint32_t access) override;

  // The scripting side. A process that does not run reads as the defaults.
  static ControlledProcess read(const StateFolder& folder, std::uint32_t pid);
  static void set_priority_class(const StateFolder& folder, std::uint32_t pid, std::uint32_t priority_class);
  static void set_efficiency_mode(const StateFolder& folder, std::uint32_t pid, bool on);
  static void set_trim_frees(const StateFolder& folder, std::uint32_t pid, std::uint64_t bytes);

 private:
  StateFolder folder_;
};

}  // namespace platform::host
