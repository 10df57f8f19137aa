#pragma once
// Other processes through their handles: OpenProcess, Get/SetPriorityClass,
// SetProcessInformation (ProcessPowerThrottling), K32GetProcessMemoryInfo, K32EmptyWorkingSet.

#include "platform/process_control.h"

namespace platform::win32 {

class Win32ProcessControl final : public ProcessControl {
 public:
  Result<std::unique_ptr<ProcessHandle>> open(std::uint32_t pid, std::uint32_t access) override;
};

}  // namespace platform::win32
