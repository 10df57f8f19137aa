/*
 * Serves folder queries and deletions from the real file system, but answers with Windows error
 * codes. Variables come from scripted records first and from defaults inside the state folder
 * otherwise; the local data and temporary folders are built on that lookup. Deleting a file first
 * consults the scripted list of files in use. The two static setters write the same records that
 * the members read again on each call, so nothing has to be refreshed here.
 */
#include "platform/host/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/unicode/unicode.h"

namespace platform::host {
namespace {

constexpr std::string_view kEnvironment = "environment";
constexpr std::string_view kInUse = "files-in-use";

constexpr std::int32_t kSharingViolation = 32;
constexpr std::int32_t kDirectoryNotEmpty = 145;

// POSIX lets rmdir report a folder with contents as either ENOTEMPTY or EEXIST, so both become
// 145; other codes go through the shared translation.
Error error_of(int errno_code) {
  if (errno_code == ENOTEMPTY || errno_code == EEXIST) return windows_error(kDirectoryNotEmpty);
  return windows_error(windows_code_from_errno(errno_code));
}

}  // namespace

std::filesystem::path HostFolders::default_profile(const StateFolder& folder) { return folder.root() / "users" / "player"; }

std::optional<std::string> HostFolders::variable(std::string_view name) {
  try {
    for (const Record& r : folder_.read(kEnvironment)) {
      // The first record with the name decides. A record holding the name alone returns nullopt
      // here, before the defaults below can apply.
      if (r.empty() || r[0] != name) continue;
      if (r.size() == 2) return r[1];
      return std::nullopt;
    }
  } catch (const std::system_error&) {
    // State that cannot be read counts as an unset variable, not as the default.
    return std::nullopt;
  }
  const std::filesystem::path profile = default_profile(folder_);
  if (name == "USERPROFILE") return profile.string();
  if (name == "LOCALAPPDATA") return (profile / "AppData" / "Local").string();
  if (name == "TMP" || name == "TEMP") return (profile / "AppData" / "Local" / "Temp").string();
  return std::nullopt;
}

std::optional<std::filesystem::path> HostFolders::local_app_data() {
  auto value = variable("LOCALAPPDATA");
  if (!value || !unicode::is_valid_utf8(*value)) return std::nullopt;
  return std::filesystem::path(*value);
}

std::filesystem::path HostFolders::temporary_folder() {
  // Follows the order of GetTempPath and passes over empty values: with TMP unset and TEMP empty,
  // the result is USERPROFILE's folder.
  for (std::string_view name : {"TMP", "TEMP", "USERPROFILE"}) {
    if (auto value = variable(name); value && !value->empty()) return std::filesystem::path(*value);
  }
  return windows_folder();
}

std::filesystem::path HostFolders::profile_folder() { return default_profile(folder_); }

std::filesystem::path HostFolders::windows_folder() { return folder_.root(); }

std::vector<std::filesystem::path> HostFolders::drive_roots() { return {std::filesystem::path("/")}; }

Result<std::vector<FolderEntry>> HostFolders::list(const std::filesystem::path& folder) {
  if (auto code = folder_.take_fault("folder.list")) return windows_error(*code);
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return error_of(error.value());
  std::vector<FolderEntry> entries;
  // A failure to advance ends the walk, and the entries gathered so far are returned.
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::filesystem::path& path = it->path();
    std::error_code entry_error;
    const auto status = std::filesystem::symlink_status(path, entry_error);
    // An entry that cannot be examined, such as one deleted since it was read, is left out without
    // failing the list.
    if (entry_error) continue;
    FolderEntry entry;
    entry.name = path.filename().string();
    if (std::filesystem::is_symlink(status)) {
      // This check follows the link, so a link whose target is gone is no directory and lists as a
      // file link.
      entry.directory = std::filesystem::is_directory(path, entry_error);
      entry.reparse_tag = entry.directory ? reparse_tag::mount_point : reparse_tag::symlink;
    } else if (std::filesystem::is_directory(status)) {
      entry.directory = true;
    } else {
      entry.size = std::filesystem::file_size(path, entry_error);
      // On failure file_size returns the largest value of its type, which must not pass for a
      // size.
      if (entry_error) entry.size = 0;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<void> HostFolders::delete_file(const std::filesystem::path& path) {
  if (auto code = folder_.take_fault("folder.delete_file")) return windows_error(*code);
  try {
    const Records in_use = folder_.read(kInUse);
    // Paths are compared as text, so the scripted path must be spelled just as the caller passes
    // it.
    if (std::any_of(in_use.begin(), in_use.end(), [&](const Record& r) { return !r.empty() && r[0] == path.string(); })) {
      return windows_error(kSharingViolation);
    }
  } catch (const std::system_error& failure) {
    // Unlike a variable lookup, unreadable state fails the call, and the file stays.
    return windows_error(windows_code_from_errno(failure.code().value()));
  }
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  // Windows answers access denied when asked to delete a folder as a file. The status does not
  // follow links, so a link to a folder passes and is itself unlinked.
  if (!error && std::filesystem::is_directory(status)) return windows_error(win::access_denied);
  if (::unlink(path.c_str()) != 0) return error_of(errno);
  return {};
}

Result<void> HostFolders::remove_folder(const std::filesystem::path& path) {
  if (auto code = folder_.take_fault("folder.remove_folder")) return windows_error(*code);
  // rmdir takes only an empty, real folder; a link to a folder gives ENOTDIR and has to go through
  // delete_file.
  if (::rmdir(path.c_str()) != 0) return error_of(errno);
  return {};
}

Result<PathKind> HostFolders::kind(const std::filesystem::path& path) {
  if (auto code = folder_.take_fault("folder.kind")) return windows_error(*code);
  struct stat info {};
  // lstat looks at the link itself, so even a dangling link is reported as a link.
  if (::lstat(path.c_str(), &info) != 0) {
    // ENOTDIR means that a parent in the path is a file, as in "a.txt/b"; nothing can exist there,
    // so this is an answer and not an error.
    if (errno == ENOENT || errno == ENOTDIR) return PathKind::missing;
    return error_of(errno);
  }
  if (S_ISLNK(info.st_mode)) return PathKind::link;
  if (S_ISDIR(info.st_mode)) return PathKind::directory;
  // Whatever is neither link nor directory, a pipe or device included, counts as a file.
  return PathKind::file;
}

void HostFolders::set_environment(const StateFolder& folder, std::string_view name, std::optional<std::string> value) {
  folder.update(kEnvironment, [&](Records& records) {
    // Dropping the old record keeps one per name; otherwise the lookup would stop at the older
    // value.
    std::erase_if(records, [&](const Record& r) { return !r.empty() && r[0] == name; });
    if (value) {
      records.push_back({std::string(name), *value});
    } else {
      // The name alone marks the variable as unset, which differs from having no record: that
      // would bring the default back.
      records.push_back({std::string(name)});
    }
    return true;
  });
}

void HostFolders::set_in_use(const StateFolder& folder, const std::filesystem::path& file, bool in_use) {
  folder.update(kInUse, [&](Records& records) {
    std::erase_if(records, [&](const Record& r) { return !r.empty() && r[0] == file.string(); });
    if (in_use) records.push_back({file.string()});
    return true;
  });
}

}  // namespace platform::host
