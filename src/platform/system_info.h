#pragma once
// The machine's load and where its system programs live: processor times of the whole system
// (GetSystemTimes), the physical memory status (GlobalMemoryStatusEx), the current process's CPU
// times (GetProcessTimes), the number of logical processors (GetSystemInfo) and the system folder
// (GetSystemDirectoryW).

#include <cstdint>
#include <filesystem>

#include "platform/error.h"

namespace platform {

// 100-ns units, as Windows counts them; kernel includes idle.
struct SystemTimes {
  std::uint64_t idle = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
};

struct MemoryStatus {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

// 100-ns units.
struct ProcessTimes {
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  virtual Result<SystemTimes> system_times() = 0;
  virtual Result<MemoryStatus> memory_status() = 0;
  virtual Result<ProcessTimes> current_process_times() = 0;
  virtual std::uint32_t processor_count() = 0;
  // The folder of the system's own programs (ping.exe, nvidia-smi.exe, powercfg.exe); programs
  // are started from here by their full path, never found by a search.
  virtual std::filesystem::path system_directory() = 0;
};

}  // namespace platform
