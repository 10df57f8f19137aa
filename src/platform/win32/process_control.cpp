/*
 * Opens a process by id and reads or changes its priority, power throttling and memory through
 * that one handle. The caller's access mask goes to the system unchanged, so a later method works
 * only if the mask included the right it needs. The returned object owns the handle, and while it
 * is open the system does not give the pid to another process.
 */
#include "platform/win32/process_control.h"

#include "platform/win32/handle.h"

#include <psapi.h>
#include <winternl.h>

namespace platform::win32 {
namespace {

// The class GetProcessInformation asks for ProcessPowerThrottling. Asked of the system call
// itself: wine exports GetProcessInformation as a stub that raises an exception in its caller,
// while its NtQueryInformationProcess refuses a class it does not know.
constexpr auto kPowerThrottlingState = static_cast<PROCESSINFOCLASS>(77);

class Win32ProcessHandle final : public ProcessHandle {
 public:
  explicit Win32ProcessHandle(Handle handle) : handle_(std::move(handle)) {}

  // A failure shows as 0, which is no priority class.
  std::uint32_t priority_class() override { return ::GetPriorityClass(handle_.get()); }

  Result<void> set_priority_class(std::uint32_t priority_class) override {
    if (!::SetPriorityClass(handle_.get(), priority_class)) return last_error();
    return {};
  }

  // The control mask picks the mechanisms to govern and the state mask turns them on. A bit set
  // only in the control mask switches that mechanism off; one clear in both leaves it to the
  // system.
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

  Result<std::uint64_t> creation_time() override {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(handle_.get(), &created, &exited, &kernel, &user)) return last_error();
    // Joins the halves into one count of 100 ns units: high 1 and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  }

  Result<bool> efficiency_mode() override {
    PROCESS_POWER_THROTTLING_STATE throttling{};
    throttling.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    const NTSTATUS status =
        ::NtQueryInformationProcess(handle_.get(), kPowerThrottlingState, &throttling, sizeof throttling, nullptr);
    // Negative NTSTATUS values are errors, translated so that callers see Win32 codes as from the
    // other methods.
    if (status < 0) return error_of(::RtlNtStatusToDosError(status));
    // The state bit counts only where the control bit is set too: control 1 with state 0 is false,
    // 1 with 1 is true.
    return (throttling.ControlMask & throttling.StateMask & PROCESS_POWER_THROTTLING_EXECUTION_SPEED) != 0;
  }

  Result<std::string> image_path() override {
    // The longest path the system has, so that no image path is cut.
    std::wstring path(32768, L'\0');
    // Goes in as the buffer's capacity and comes back as the path's length without the terminator,
    // hence the resize.
    DWORD size = static_cast<DWORD>(path.size());
    if (!::QueryFullProcessImageNameW(handle_.get(), 0, path.data(), &size)) return last_error();
    path.resize(size);
    return narrow(path);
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
