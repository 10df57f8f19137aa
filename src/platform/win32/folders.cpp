/*
 * Finds the user's and the system's folders, lists folders, deletes entries and tells what a path
 * is. Lookups that must give a path fall back to the Windows folder, and that one to a fixed path,
 * while local_app_data may give none. The calls that touch the file system return Windows codes on
 * failure.
 */
#include "platform/win32/folders.h"

#include "platform/win32/handle.h"

namespace platform::win32 {
namespace {

// The buffer has the largest size a variable can have, so one call is enough. An empty variable
// gives length 0 and counts as unset.
std::optional<std::wstring> variable(const wchar_t* name) {
  std::wstring value(32767, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  if (length == 0 || length >= value.size()) return std::nullopt;
  value.resize(length);
  return value;
}

// A lone surrogate in a wide text has no UTF-8 form.
bool valid_utf16(const std::wstring& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    // A high surrogate must have a low one right after it, and the pair is stepped over together:
    // D83D DE00 passes, D83D at the end of the text fails.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> Win32Folders::local_app_data() {
  auto value = variable(L"LOCALAPPDATA");
  // A path that could not be turned into UTF-8 is treated like a missing variable.
  if (!value || !valid_utf16(*value)) return std::nullopt;
  return std::filesystem::path(*value);
}

std::filesystem::path Win32Folders::temporary_folder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return windows_folder();
  return std::filesystem::path(std::wstring(buffer, length));
}

std::filesystem::path Win32Folders::profile_folder() {
  if (auto value = variable(L"USERPROFILE")) return std::filesystem::path(*value);
  return windows_folder();
}

std::filesystem::path Win32Folders::windows_folder() {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = ::GetWindowsDirectoryW(buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return std::filesystem::path(L"C:\\Windows");
  return std::filesystem::path(std::wstring(buffer, length));
}

std::vector<std::filesystem::path> Win32Folders::drive_roots() {
  std::wstring buffer(1024, L'\0');
  const DWORD length = ::GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
  std::vector<std::filesystem::path> roots;
  if (length == 0 || length > buffer.size()) return roots;
  // The buffer holds roots that each end in a NUL: for "C:\" and "D:\" the length is 8, the roots
  // start at 0 and 4, and the loop ends at 8.
  for (std::size_t start = 0; start < length;) {
    const std::size_t end = buffer.find(L'\0', start);
    if (end == start || end == std::wstring::npos) break;
    roots.emplace_back(buffer.substr(start, end - start));
    start = end + 1;
  }
  return roots;
}

Result<std::vector<FolderEntry>> Win32Folders::list(const std::filesystem::path& folder) {
  const std::wstring pattern = (folder / L"*").wstring();
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<FolderEntry>{};  // nothing, not even "."
    return last_error();
  }
  std::vector<FolderEntry> entries;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderEntry entry;
    entry.name = narrow(name);
    entry.directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // dwReserved0 holds the tag only when the reparse attribute is set.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) entry.reparse_tag = found.dwReserved0;
    // The size comes in two halves: high 1 and low 5 make 4294967301.
    if (!entry.directory) entry.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(search, &found));
  // Read before FindClose, which may replace the last error.
  const DWORD ended = ::GetLastError();
  ::FindClose(search);
  // A listing that breaks off midway is an error, not a shorter list.
  if (ended != ERROR_NO_MORE_FILES) return error_of(ended);
  return entries;
}

Result<void> Win32Folders::delete_file(const std::filesystem::path& path) {
  if (!::DeleteFileW(path.c_str())) return last_error();
  return {};
}

Result<void> Win32Folders::remove_folder(const std::filesystem::path& path) {
  // RemoveDirectoryW removes only an empty folder, so its entries have to go first.
  if (!::RemoveDirectoryW(path.c_str())) return last_error();
  return {};
}

Result<PathKind> Win32Folders::kind(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    // The second code means that a folder on the way is absent, so the path itself is missing too.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return PathKind::missing;
    return error_of(code);
  }
  // Tested before the directory bit, because a junction or a link to a folder carries both and
  // must not be taken for a plain folder.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::directory;
  return PathKind::file;
}

}  // namespace platform::win32
