/*
 * Creates files and works on them through one open handle, and flushes or holds folders. The
 * object from create_new keeps that handle from the first write through the rename, so close comes
 * last: after it the other calls return ERROR_INVALID_HANDLE. flush covers a file's contents,
 * while sync_folder covers the folder's entries, such as a new name.
 */
#include "platform/win32/files.h"

#include <cstring>
#include <vector>

#include "platform/win32/handle.h"

namespace platform::win32 {
namespace {

// Bits outside the three known ones are dropped. A share of 0 stays 0, which lets nobody else open
// the file while the handle lives.
DWORD share_mode(std::uint32_t share) {
  DWORD mode = 0;
  if (share & file_share::read) mode |= FILE_SHARE_READ;
  if (share & file_share::write) mode |= FILE_SHARE_WRITE;
  if (share & file_share::remove) mode |= FILE_SHARE_DELETE;
  return mode;
}

class Win32File final : public OpenFile {
 public:
  explicit Win32File(Handle handle) : handle_(std::move(handle)) {}
  ~Win32File() override { close(); }

  using OpenFile::write_all;
  // An empty span succeeds without a call to WriteFile. After an error, the earlier part of the
  // bytes may already be in the file.
  Result<void> write_all(std::span<const std::uint8_t> bytes) override {
    if (!handle_) return error_of(ERROR_INVALID_HANDLE);
    std::size_t done = 0;
    while (done < bytes.size()) {
      // WriteFile counts in a DWORD, so a large span goes out in pieces of at most 1 GiB: 2.5 GiB
      // takes writes of 1, 1 and 0.5 GiB.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(handle_.get(), bytes.data() + done, chunk, &written, nullptr)) return last_error();
      if (written == 0) return error_of(ERROR_WRITE_FAULT);  // a write that takes nothing would never finish
      done += written;
    }
    return {};
  }

  Result<void> flush() override {
    if (!handle_) return error_of(ERROR_INVALID_HANDLE);
    if (!::FlushFileBuffers(handle_.get())) return last_error();
    return {};
  }

  // Sets disk room aside without moving the end of the file. A length below the file's present
  // size would cut it, so this belongs before the writes.
  Result<void> reserve(std::uint64_t length) override {
    if (!handle_) return error_of(ERROR_INVALID_HANDLE);
    FILE_ALLOCATION_INFO info{};
    info.AllocationSize.QuadPart = static_cast<LONGLONG>(length);
    if (::SetFileInformationByHandle(handle_.get(), FileAllocationInfo, &info, sizeof info)) return {};
    // Only a disk without the room is an error; a file system that sets no room aside (wine's
    // answers that it has no such call) is not.
    const DWORD code = ::GetLastError();
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) return error_of(code);
    return {};
  }

  Result<void> rename_to(const std::filesystem::path& target) override {
    if (!handle_) return error_of(ERROR_INVALID_HANDLE);
    // With no root directory given, the system needs the full path, so a relative target is
    // resolved against the current folder first.
    const std::wstring name = std::filesystem::absolute(target).wstring();
    // FILE_RENAME_INFO ends in a flexible array of the name's characters.
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    // The length is in bytes and leaves out the terminator: a name of 4 characters gives 8.
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.data(), info->FileNameLength);
    if (!::SetFileInformationByHandle(handle_.get(), FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
      return last_error();
    }
    return {};
  }

  void close() override { handle_.reset(); }

 private:
  Handle handle_;
};

// The open handle is the whole effect: the folder stays held for as long as this object lives.
class Win32HeldFolder final : public HeldFolder {
 public:
  explicit Win32HeldFolder(Handle handle) : handle_(std::move(handle)) {}

 private:
  Handle handle_;
};

}  // namespace

Result<std::unique_ptr<OpenFile>> Win32Files::create_new(const std::filesystem::path& path, std::uint32_t share) {
  // CREATE_NEW fails when the name is already taken, so an existing file is never opened or
  // emptied here.
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, share_mode(share), nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return last_error();
  return std::unique_ptr<OpenFile>(std::make_unique<Win32File>(std::move(file)));
}

Result<void> Win32Files::remove_file(const std::filesystem::path& path) {
  if (!::DeleteFileW(path.c_str())) return last_error();
  return {};
}

Result<void> Win32Files::sync_folder(const std::filesystem::path& folder) {
  // A folder's handle opened for writing can be flushed; that writes its entries out.
  Handle handle(::CreateFileW(folder.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return last_error();
  if (!::FlushFileBuffers(handle.get())) return last_error();
  return {};
}

Result<std::unique_ptr<HeldFolder>> Win32Files::hold_folder(const std::filesystem::path& folder, std::uint32_t share) {
  // Windows opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. Without file_share::remove in the
  // share, the folder can't be deleted or renamed while it is held.
  Handle handle(::CreateFileW(folder.c_str(), GENERIC_READ, share_mode(share), nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return last_error();
  return std::unique_ptr<HeldFolder>(std::make_unique<Win32HeldFolder>(std::move(handle)));
}

}  // namespace platform::win32
