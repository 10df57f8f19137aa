#pragma once
// The optimizer's own view of the running processes and of the machine's memory: refreshed by
// its owner (the boost monitor, or one command), read by the boost step and the status.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/processes.h"
#include "platform/system_info.h"

namespace optimizer {

struct ListedProcess {
  std::uint32_t pid = 0;
  std::string name;  // the image's file name as UTF-8, invalid sequences replaced
  std::uint64_t working_set_bytes = 0;
  // Processor time used between the last two refreshes with CPU use, in percent of one logical
  // processor; 0 without such a pair.
  float cpu_percent = 0;
};

class ProcessList {
 public:
  // Every running process, ended ones gone. With CPU use, each process's figure covers the time
  // since the previous refresh that measured it.
  void refresh_processes(platform::Processes& processes, platform::Clock& clock, bool with_cpu);
  // The physical memory total and what is available; both 0 when they cannot be read.
  void refresh_memory(platform::SystemInfo& system_info);

  const std::vector<ListedProcess>& processes() const { return processes_; }
  const platform::MemoryStatus& memory() const { return memory_; }

  // A fixed table in place of a refresh (tests and benchmarks).
  void assign(std::vector<ListedProcess> processes, platform::MemoryStatus memory = {});

 private:
  std::vector<ListedProcess> processes_;
  platform::MemoryStatus memory_;
  std::unordered_map<std::uint32_t, std::chrono::nanoseconds> cpu_times_;
  std::optional<platform::Clock::Monotonic> measured_at_;
};

}  // namespace optimizer
