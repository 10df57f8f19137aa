#pragma once
// The user's folders from the system: the environment (GetEnvironmentVariableW), GetTempPathW,
// GetWindowsDirectoryW, GetLogicalDriveStringsW; listings through FindFirstFileExW, deletions
// through DeleteFileW and RemoveDirectoryW, and GetFileAttributesW for what a path is.

#include "platform/folders.h"

namespace platform::win32 {

class Win32Folders final : public Folders {
 public:
  std::optional<std::filesystem::path> local_app_data() override;
  std::filesystem::path temporary_folder() override;
  std::filesystem::path profile_folder() override;
  std::filesystem::path windows_folder() override;
  std::vector<std::filesystem::path> drive_roots() override;
  Result<std::vector<FolderEntry>> list(const std::filesystem::path& folder) override;
  Result<void> delete_file(const std::filesystem::path& path) override;
  Result<void> remove_folder(const std::filesystem::path& path) override;
  Result<PathKind> kind(const std::filesystem::path& path) override;
};

}  // namespace platform::win32
