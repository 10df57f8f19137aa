#pragma once
// The machine's load from the system itself: GetSystemTimes, GlobalMemoryStatusEx,
// GetProcessTimes, GetSystemInfo and GetSystemDirectoryW.

#include <windows.h>

#include "platform/system_info.h"

namespace platform::win32 {

class Win32SystemInfo final : public SystemInfo {
 public:
  Result<SystemTimes> system_times() override;
  Result<MemoryStatus> memory_status() override;
  Result<ProcessTimes> current_process_times() override;
  std::uint32_t processor_count() override;
  std::filesystem::path system_directory() override;
};

// A FILETIME as its count of 100-ns units.
std::uint64_t ticks_of(const FILETIME& time);

}  // namespace platform::win32
