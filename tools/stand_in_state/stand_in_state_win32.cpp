// The state folder's files over the Win32 calls, in the simulated platform's forms: its records'
// text (platform/host/state_records.h), a lock on "<name>.lock" while a record file changes, and
// a whole-file replace.
#include "stand_in_state.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/host/state_records.h"

namespace stand_in {
namespace {

using platform::host::format_records;
using platform::host::parse_records;

// Gives nullopt when the file cannot be opened, whatever the cause, and an empty string for an
// empty file. Binary mode keeps the stored line ends as they are.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes a temporary file first and then moves it over the target, so a failed write leaves the
// old content in place.
void replace_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::path temporary = path;
  // The process id keeps two processes from sharing a temporary: process 1234 writes
  // "ping.tmp1234" for "ping". Lying beside the target, it is moved within one folder.
  temporary += ".tmp" + std::to_string(::GetCurrentProcessId());
  {
    // The block ends before the move so that the stream has closed its file by then; the open
    // handle could make the move fail.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // One check covers a failed open, write or flush, because the stream's error state persists.
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
  }
  if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    throw std::runtime_error("cannot replace " + path.string());
  }
}

// A test bed under wine hands its programs Unix paths: they name files on wine's drive of the
// Unix root, whatever drive the stand-in was started on.
std::filesystem::path windows_path(const std::string& text) {
  if (text.empty() || text[0] != '/') return text;
  using DosName = WCHAR*(CDECL*)(const char*);
  // Looked up at run time because wine's kernel32 has this function and Windows' own does not;
  // without it the text is used unchanged as the path.
  const auto dos_name = reinterpret_cast<DosName>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (!dos_name) return text;
  WCHAR* name = dos_name(text.c_str());
  if (!name) return text;
  // The path takes its own copy, so the buffer can go back to the process heap before returning.
  std::filesystem::path path(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return path;
}

}  // namespace

State State::from_environment() {
  const char* folder = std::getenv("PYLARIX_PLATFORM_STATE");
  if (!folder || !*folder) throw std::runtime_error("PYLARIX_PLATFORM_STATE names no state folder");
  return State(windows_path(folder));
}

Records State::read(std::string_view name) const {
  auto text = read_file(root_ / name);
  return text ? parse_records(*text) : Records{};
}

void State::update(std::string_view name, const std::function<bool(Records&)>& change) const {
  const std::filesystem::path path = root_ / name;
  std::filesystem::create_directories(path.parent_path());
  // The lock sits on a neighbouring file because the record file itself is replaced by a move: a
  // lock on the old file would not cover the new one.
  std::filesystem::path lock_path = path;
  lock_path += ".lock";
  // Sharing lets other processes open the lock file as well and wait for the lock below, rather
  // than fail here with a sharing violation.
  const HANDLE lock = ::CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + lock_path.string());
  OVERLAPPED whole{};
  // Without the flag to fail immediately, this blocks until the holder lets go. The zeroed
  // OVERLAPPED starts the range at offset 0.
  if (!::LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    ::CloseHandle(lock);
    throw std::runtime_error("cannot lock " + lock_path.string());
  }
  try {
    // Read only once the lock is held; otherwise a change another process made in between would be
    // overwritten.
    Records records = read(name);
    if (change(records)) replace_file(path, format_records(records));
  } catch (...) {
    ::CloseHandle(lock);
    throw;
  }
  ::CloseHandle(lock);
}

std::optional<std::string> State::read_text(std::string_view name) const { return read_file(root_ / name); }

void State::replace_text(std::string_view name, std::string_view text) const { replace_file(root_ / name, text); }

bool State::process_running(std::uint32_t pid) const {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  // A zero timeout merely polls. A process handle is signalled when the process ends, and an ended
  // process can still be opened while others hold handles to it, so opening alone proves nothing.
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

// Windows has no SIGPIPE: such a write fails already.
void keep_writes_to_closed_pipes() {}

void write_standard_output_as_given() {
  // Line ends are translated when the buffer is written out, so text already buffered must leave
  // before the mode changes.
  std::fflush(stdout);
  (void)::_setmode(::_fileno(stdout), _O_BINARY);
}

}  // namespace stand_in
