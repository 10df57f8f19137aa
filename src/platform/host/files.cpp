/*
 * Carries out file operations with plain POSIX calls and turns errno into the error that is
 * returned. Most operations first ask the state folder for a scripted fault, so a test can make
 * one fail before the system is touched. create_new hands out a HostFile that owns its descriptor
 * and tracks its current path through renames. Written bytes are durable after flush, and a new
 * name after sync_folder on its folder, so a crash-proof replacement goes write, flush, rename,
 * sync.
 */
#include "platform/host/files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform::host {
namespace {

class HostFile final : public OpenFile {
 public:
  HostFile(StateFolder folder, std::filesystem::path path, int fd) : folder_(std::move(folder)), path_(std::move(path)), fd_(fd) {}
  ~HostFile() override { close(); }

  using OpenFile::write_all;
  Result<void> write_all(std::span<const std::uint8_t> bytes) override {
    if (auto code = folder_.take_fault("file.write")) return posix_error(*code);
    if (fd_ < 0) return posix_error(EBADF);
    // write may take fewer bytes than offered: of 10 bytes, 4 may go first, and the next turn
    // offers the other 6. After an error the bytes already taken stay in the file.
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return posix_error(errno);
      if (n == 0) return posix_error(EIO);  // a write that takes nothing would never finish
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  Result<void> flush() override {
    if (auto code = folder_.take_fault("file.flush")) return posix_error(*code);
    if (fd_ < 0) return posix_error(EBADF);
    if (::fsync(fd_) != 0) return posix_error(errno);
    stop_if_asked("file.stop_after_flush:", path_);
    return {};
  }

  Result<void> reserve(std::uint64_t length) override {
    if (fd_ < 0) return posix_error(EBADF);
    // fallocate rejects a zero length with EINVAL, so there is nothing to ask for.
    if (length == 0) return {};
    // The file's length stays what was written; only its blocks are set aside.
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0) return {};
    // A file system that cannot reserve is no failure, since later writes allocate as they go. A
    // full disk is still reported.
    if (errno == EOPNOTSUPP || errno == ENOSYS) return {};
    return posix_error(errno);
  }

  Result<void> rename_to(const std::filesystem::path& target) override {
    // Stands before the fault and the descriptor check, so the stop happens even if the rename
    // then fails.
    stop_if_asked("file.stop_before_rename:", target);
    if (auto code = folder_.take_fault("file.rename")) return posix_error(*code);
    if (fd_ < 0) return posix_error(EBADF);
    if (::rename(path_.c_str(), target.c_str()) != 0) return posix_error(errno);
    // The descriptor still refers to the same file, so only the name must follow; a second rename
    // starts from here.
    path_ = target;
    stop_if_asked("file.stop_after_rename:", target);
    return {};
  }

  void close() override {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close, and the destructor after it, do nothing, while later writes get EBADF.
    fd_ = -1;
  }

 private:
  // The process stops itself here, so that a test can kill it at exactly this point of a write.
  void stop_if_asked(std::string_view point, const std::filesystem::path& target) {
    if (folder_.take_fault(std::string(point) + target.filename().string())) ::raise(SIGSTOP);
  }

  StateFolder folder_;
  std::filesystem::path path_;
  int fd_;
};

// A folder descriptor, held; the sharing bits are accepted as create_new accepts them.
class HostHeldFolder final : public HeldFolder {
 public:
  explicit HostHeldFolder(int fd) : fd_(fd) {}
  ~HostHeldFolder() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

HostFiles::HostFiles(StateFolder folder) : folder_(std::move(folder)) {}

Result<std::unique_ptr<OpenFile>> HostFiles::create_new(const std::filesystem::path& path, std::uint32_t) {
  if (auto code = folder_.take_fault("file.create")) return posix_error(*code);
  // O_EXCL makes an existing path fail with EEXIST instead of opening a file that someone else
  // wrote.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return posix_error(errno);
  return std::unique_ptr<OpenFile>(std::make_unique<HostFile>(folder_, path, fd));
}

Result<void> HostFiles::remove_file(const std::filesystem::path& path) {
  if (auto code = folder_.take_fault("file.remove")) return posix_error(*code);
  if (::unlink(path.c_str()) != 0) return posix_error(errno);
  return {};
}

Result<void> HostFiles::sync_folder(const std::filesystem::path& folder) {
  if (auto code = folder_.take_fault("file.sync_folder")) return posix_error(*code);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return posix_error(errno);
  const int result = ::fsync(fd);
  // close may overwrite errno, so fsync's value is kept first.
  const int saved = errno;
  ::close(fd);
  if (result != 0) return posix_error(saved);
  return {};
}

Result<std::unique_ptr<HeldFolder>> HostFiles::hold_folder(const std::filesystem::path& folder, std::uint32_t) {
  if (auto code = folder_.take_fault("file.hold_folder")) return posix_error(*code);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return posix_error(errno);
  return std::unique_ptr<HeldFolder>(std::make_unique<HostHeldFolder>(fd));
}

}  // namespace platform::host
