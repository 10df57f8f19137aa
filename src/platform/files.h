#pragma once
// File operations that settings writes need beyond the standard library: create a new file,
// write it whole, flush it to disk, replace the target with it while still open, delete, and
// flush a folder's entries, hold a folder open (CreateFileW with CREATE_NEW, or with
// FILE_FLAG_BACKUP_SEMANTICS for a folder; WriteFile, FlushFileBuffers, MoveFileExW with
// MOVEFILE_REPLACE_EXISTING, DeleteFileW).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "platform/error.h"

namespace platform {

namespace file_share {  // FILE_SHARE_* (sharing other handles may have)
inline constexpr std::uint32_t read = 0x1;
inline constexpr std::uint32_t write = 0x2;
inline constexpr std::uint32_t remove = 0x4;
}  // namespace file_share

class OpenFile {
 public:
  virtual ~OpenFile() = default;  // closes
  // Writes every byte; a write that takes none is an error.
  virtual Result<void> write_all(std::span<const std::uint8_t> bytes) = 0;
  Result<void> write_all(std::string_view text) {
    return write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  virtual Result<void> flush() = 0;
  // Room for a file of this length set aside now, so that writing it cannot run out of disk half
  // way (fallocate; SetFileInformationByHandle with FileAllocationInfo). Where the file system
  // cannot set room aside it is not an error.
  virtual Result<void> reserve(std::uint64_t length) = 0;
  // Moves the file over `target`, replacing it; the file stays open under its new name.
  virtual Result<void> rename_to(const std::filesystem::path& target) = 0;
  virtual void close() = 0;
};

// A folder opened for reading; what other handles may do meanwhile is the sharing it was opened
// with. Closed when destroyed.
class HeldFolder {
 public:
  virtual ~HeldFolder() = default;
};

class Files {
 public:
  virtual ~Files() = default;
  // Fails when the name exists. The sharing bits are what other handles may do meanwhile.
  virtual Result<std::unique_ptr<OpenFile>> create_new(const std::filesystem::path& path, std::uint32_t share) = 0;
  virtual Result<void> remove_file(const std::filesystem::path& path) = 0;
  // Makes a folder's entries (a rename into it) durable.
  virtual Result<void> sync_folder(const std::filesystem::path& folder) = 0;
  // Opens a folder for reading and holds it with these sharing bits until the handle goes.
  virtual Result<std::unique_ptr<HeldFolder>> hold_folder(const std::filesystem::path& folder, std::uint32_t share) = 0;
};

}  // namespace platform
