#include "platform/win32/process_control.h"

#include "platform/win32/handle.h"

#include <psapi.h>

namespace platform::win32 {
namespace {

class Win32ProcessHandle final : public ProcessHandle {
 public:
  explicit Win32ProcessHandle(Handle handle) : handle_(std::move(handle)) {}

  std::uint32_t priority_class() override { return ::GetPriorityClass(handle_.get()); }

  Result<void> set_priority_class(std::uint32_t priority_class) override {
    if (!::SetPriorityClass(handle_.get(), priority_class)) return last_error();
    return {};
  }

  Result<void> set_power_throttling(const PowerThrottlingState& state) override {
    PROCESS_POWER_THROTTLING_STATE throttling{};
    throttling.Version = state.version;
    throttling.ControlMask = state.control_mask;
    throttling.StateMask = state.state_mask;
    if (!::SetProcessInformation(handle_.get(), ProcessPowerThrottling, &throttling, sizeof throttling)) {
      return last_error();
    }
    return {};
  }

  Result<MemoryCounters> memory_counters() override {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!::K32GetProcessMemoryInfo(handle_.get(), &counters, sizeof counters)) return last_error();
    return MemoryCounters{counters.WorkingSetSize, counters.PeakWorkingSetSize};
  }

  Result<void> empty_working_set() override {
    if (!::K32EmptyWorkingSet(handle_.get())) return last_error();
    return {};
  }

 private:
  Handle handle_;
};

}  // namespace

Result<std::unique_ptr<ProcessHandle>> Win32ProcessControl::open(std::uint32_t pid, std::uint32_t access) {
  Handle handle(::OpenProcess(access, FALSE, pid));
  if (!handle) return last_error();
  return std::unique_ptr<ProcessHandle>(std::make_unique<Win32ProcessHandle>(std::move(handle)));
}

}  // namespace platform::win32
