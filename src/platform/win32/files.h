#pragma once
// Files through CreateFileW: a new file is opened with DELETE access so that it can be renamed
// over its target while open (SetFileInformationByHandle, FileRenameInfo with ReplaceIfExists,
// which is MoveFileExW with MOVEFILE_REPLACE_EXISTING for an open handle). Errors carry Windows
// codes.

#include "platform/files.h"

namespace platform::win32 {

class Win32Files final : public Files {
 public:
  Result<std::unique_ptr<OpenFile>> create_new(const std::filesystem::path& path, std::uint32_t share) override;
  Result<void> remove_file(const std::filesystem::path& path) override;
  Result<void> sync_folder(const std::filesystem::path& folder) override;
  Result<std::unique_ptr<HeldFolder>> hold_folder(const std::filesystem::path& folder, std::uint32_t share) override;
};

}  // namespace platform::win32
