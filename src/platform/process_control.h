#pragma once
// Acting on other processes: a handle opened with chosen access rights (OpenProcess), the
// priority class (GetPriorityClass, SetPriorityClass), efficiency mode (SetProcessInformation,
// GetProcessInformation with ProcessPowerThrottling), the start time (GetProcessTimes), the
// image path (QueryFullProcessImageName), the memory counters (K32GetProcessMemoryInfo) and the
// working-set trim (K32EmptyWorkingSet). A call needs the access rights Windows asks for it; without them it
// fails with code 5.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"

namespace platform {

namespace priority_class {  // *_PRIORITY_CLASS
inline constexpr std::uint32_t idle = 0x40;
inline constexpr std::uint32_t below_normal = 0x4000;
inline constexpr std::uint32_t normal = 0x20;
inline constexpr std::uint32_t above_normal = 0x8000;
inline constexpr std::uint32_t high = 0x80;
inline constexpr std::uint32_t realtime = 0x100;
}  // namespace priority_class

namespace process_access {  // PROCESS_* access rights
inline constexpr std::uint32_t set_quota = 0x0100;
inline constexpr std::uint32_t set_information = 0x0200;
inline constexpr std::uint32_t query_information = 0x0400;
inline constexpr std::uint32_t query_limited_information = 0x1000;
}  // namespace process_access

// PROCESS_POWER_THROTTLING_STATE.
struct PowerThrottlingState {
  static constexpr std::uint32_t current_version = 1;
  static constexpr std::uint32_t execution_speed = 0x1;  // PROCESS_POWER_THROTTLING_EXECUTION_SPEED
  std::uint32_t version = current_version;
  std::uint32_t control_mask = 0;
  std::uint32_t state_mask = 0;
};

// The part of PROCESS_MEMORY_COUNTERS the program reads.
struct MemoryCounters {
  std::uint64_t working_set_bytes = 0;
  std::uint64_t peak_working_set_bytes = 0;
};

// An open process handle; closed when destroyed.
class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;
  // 0 when the class cannot be read, as GetPriorityClass answers.
  virtual std::uint32_t priority_class() = 0;
  virtual Result<void> set_priority_class(std::uint32_t priority_class) = 0;
  virtual Result<void> set_power_throttling(const PowerThrottlingState& state) = 0;
  virtual Result<MemoryCounters> memory_counters() = 0;
  virtual Result<void> empty_working_set() = 0;
  // When the process started (GetProcessTimes' creation time, in 100 ns units): a later process
  // with the same id has another.
  virtual Result<std::uint64_t> creation_time() = 0;
  // Whether efficiency mode is on (GetProcessInformation with ProcessPowerThrottling).
  virtual Result<bool> efficiency_mode() = 0;
  // Full Windows-form image path (QueryFullProcessImageName).
  virtual Result<std::string> image_path() = 0;
};

class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Without inheritance. Code 87 for an id that no running process has.
  virtual Result<std::unique_ptr<ProcessHandle>> open(std::uint32_t pid, std::uint32_t access) = 0;
};

}  // namespace platform
