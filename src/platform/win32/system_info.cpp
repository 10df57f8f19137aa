/*
 * Turns the system's load counters into plain numbers, with times as 100-ns ticks. The counters
 * are cumulative, so a load figure comes from the difference between two readings.
 */
#include "platform/win32/system_info.h"

#include "platform/win32/handle.h"

namespace platform::win32 {

std::uint64_t ticks_of(const FILETIME& time) {
  // The two halves join into one 64-bit count: high 1 and low 5 give 4294967301.
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

Result<SystemTimes> Win32SystemInfo::system_times() {
  FILETIME idle{}, kernel{}, user{};
  if (!::GetSystemTimes(&idle, &kernel, &user)) return last_error();
  // Windows counts idle time inside the kernel figure, so busy time is kernel plus user minus
  // idle.
  return SystemTimes{ticks_of(idle), ticks_of(kernel), ticks_of(user)};
}

Result<MemoryStatus> Win32SystemInfo::memory_status() {
  MEMORYSTATUSEX status{};
  // The call fails unless the structure states its own size first.
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return last_error();
  return MemoryStatus{status.ullTotalPhys, status.ullAvailPhys};
}

Result<ProcessTimes> Win32SystemInfo::current_process_times() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return last_error();
  return ProcessTimes{ticks_of(kernel), ticks_of(user)};
}

std::uint32_t Win32SystemInfo::processor_count() {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

std::filesystem::path Win32SystemInfo::system_directory() {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
  // Zero is a failure, and a length above MAX_PATH is the size a larger buffer would need, not
  // text written.
  if (length == 0 || length > MAX_PATH) return std::filesystem::path(L"C:\\Windows\\System32");
  return std::filesystem::path(std::wstring(buffer, length));
}

}  // namespace platform::win32
