/*
 * Lists processes from a snapshot and answers questions about single ones by id. list and process
 * share one walk, each_process, and then open a process separately for its figures, so one that
 * ends in between is still reported, only without them. The path, user and random-byte calls
 * return an error when a step fails. No state is kept between calls, so an answer holds for the
 * moment it was taken.
 */
#include "platform/win32/processes.h"

#include "platform/win32/handle.h"
#include "platform/win32/system_info.h"

#include <bcrypt.h>
#include <psapi.h>
#include <sddl.h>
#include <tlhelp32.h>

namespace platform::win32 {
namespace {

// Times and memory of an open process; what cannot be read stays zero.
void add_figures(std::uint32_t pid, ProcessInfo& info) {
  // The limited right is enough for both queries below and is granted for more processes than the
  // full one.
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
    // A FILETIME counts 100 ns units: 10,000,000 of them become 1,000,000,000 ns, one second.
    info.kernel_time = std::chrono::nanoseconds(ticks_of(kernel) * 100);
    info.user_time = std::chrono::nanoseconds(ticks_of(user) * 100);
  }
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (::K32GetProcessMemoryInfo(process.get(), &memory, sizeof memory)) info.working_set_bytes = memory.WorkingSetSize;
}

// Calls visit for one snapshot entry after another until it returns false or the entries run out.
template <class Visit>
void each_process(Visit visit) {
  Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is filled in first.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    ProcessInfo info;
    info.pid = entry.th32ProcessID;
    info.parent_pid = entry.th32ParentProcessID;
    info.name = narrow(entry.szExeFile);
    if (!visit(std::move(info))) return;
  }
}

}  // namespace

std::uint32_t Win32Processes::current_process_id() { return ::GetCurrentProcessId(); }

std::vector<ProcessInfo> Win32Processes::list() {
  std::vector<ProcessInfo> all;
  each_process([&](ProcessInfo info) {
    add_figures(info.pid, info);
    all.push_back(std::move(info));
    return true;
  });
  return all;
}

std::optional<ProcessInfo> Win32Processes::process(std::uint32_t pid) {
  std::optional<ProcessInfo> found;
  each_process([&](ProcessInfo info) {
    // Skipped before add_figures, so only the process asked for is opened.
    if (info.pid != pid) return true;
    add_figures(pid, info);
    found = std::move(info);
    return false;
  });
  return found;
}

bool Win32Processes::is_running(std::uint32_t pid) {
  Handle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to open
  // A process handle is signaled once the process has ended. Opening alone proves nothing, because
  // an ended process can still be opened while someone holds a handle to it.
  return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

Result<std::string> Win32Processes::executable_path() {
  auto file = executable_file();
  if (!file) return file.error();
  return narrow(file->wstring());
}

Result<std::string> Win32Processes::image_path(std::uint32_t pid) {
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return last_error();
  std::wstring buffer(32768, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!::QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size)) return last_error();
  buffer.resize(size);
  return narrow(buffer);
}

Result<std::filesystem::path> Win32Processes::executable_file() {
  std::wstring buffer(32768, L'\0');
  const DWORD size = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (size == 0) return last_error();
  // A path that does not fit is cut and the full buffer size returned, so 32768 means truncated; a
  // complete path gives at most 32767.
  if (size >= buffer.size()) return error_of(ERROR_INSUFFICIENT_BUFFER);
  buffer.resize(size);
  return std::filesystem::path(buffer);
}

Result<std::string> Win32Processes::user_sid(std::uint32_t pid) {
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return last_error();
  HANDLE raw_token = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &raw_token)) return last_error();
  // Owned at once, so the returns below need no close of their own.
  Handle token(raw_token);
  // This first call has no buffer and is expected to fail; it is made for the size, which varies
  // with the SID.
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return last_error();
  std::vector<std::uint8_t> buffer(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return last_error();
  // The SID pointer leads into buffer, which must therefore outlive the conversion.
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(user->User.Sid, &text)) return last_error();
  // Copied before LocalFree, since the system allocated the string and the caller must free it.
  std::string sid = narrow(text);
  ::LocalFree(text);
  return sid;
}

Result<void> Win32Processes::random_bytes(std::span<std::uint8_t> out) {
  // BCryptGenRandom takes a ULONG count: fill in pieces
  std::size_t done = 0;
  while (done < out.size()) {
    // At most 2^30 bytes a round: a 2.5 GiB request takes three, the last of 2^29. An empty span
    // takes none and succeeds.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
    const NTSTATUS status = ::BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // Pieces filled before the failure stay written, so on an error the contents of out are not to
    // be used.
    if (status < 0) return error_of(ERROR_GEN_FAILURE);
    done += chunk;
  }
  return {};
}

}  // namespace platform::win32
