#pragma once
// The user's folders and their contents: LOCALAPPDATA from the environment, the temporary folder
// (GetTempPathW: TMP, TEMP, USERPROFILE, then the Windows folder), the profile folder, the
// Windows folder (GetWindowsDirectoryW), the drive roots (GetLogicalDriveStringsW); listing a
// folder with each entry's attributes, reparse tag and size as the listing reports them
// (FindFirstFileExW), deleting a file (DeleteFileW) and an empty folder (RemoveDirectoryW), and
// what a path is (GetFileAttributesW).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

namespace reparse_tag {  // IO_REPARSE_TAG_*
inline constexpr std::uint32_t mount_point = 0xA0000003;  // junctions and mount points
inline constexpr std::uint32_t symlink = 0xA000000C;
// Set in the tags of entries that name another one (links, junctions, mount points).
inline constexpr std::uint32_t name_surrogate_bit = 0x20000000;
}  // namespace reparse_tag

struct FolderEntry {
  std::string name;
  bool directory = false;
  std::uint32_t reparse_tag = 0;  // 0: no reparse point
  std::uint64_t size = 0;         // of a file
};

enum class PathKind { missing, file, directory, link };

class Folders {
 public:
  virtual ~Folders() = default;
  // Nothing when the variable is missing or not valid Unicode.
  virtual std::optional<std::filesystem::path> local_app_data() = 0;
  virtual std::filesystem::path temporary_folder() = 0;
  virtual std::filesystem::path profile_folder() = 0;
  virtual std::filesystem::path windows_folder() = 0;
  virtual std::vector<std::filesystem::path> drive_roots() = 0;

  virtual Result<std::vector<FolderEntry>> list(const std::filesystem::path& folder) = 0;
  // A file in use is refused (code 32).
  virtual Result<void> delete_file(const std::filesystem::path& path) = 0;
  // Only an empty folder goes (code 145 otherwise).
  virtual Result<void> remove_folder(const std::filesystem::path& path) = 0;
  // A reparse point (link, junction) is a link, whatever it names. Only a path that is not
  // there is missing; any other failure to look is an error.
  virtual Result<PathKind> kind(const std::filesystem::path& path) = 0;
};

}  // namespace platform
