#pragma once
// The simulated platform's state: one small folder shared by every process of the program
// (registry, displays, windows of other processes, named objects, scripted processes, test
// faults, the data-protection keys). Its place is the environment variable
// PYLARIX_PLATFORM_STATE, else "pylarix/platform" under the user's XDG state home.
//
// State files hold records, one per line, fields separated by tabs and percent-escaped. A
// change runs under the file's lock (flock on "<name>.lock") and replaces the file by a rename,
// so readers need no lock and always see a whole file. Failures of these files are thrown as
// std::system_error with the errno; each facility turns them into its own error.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/state_records.h"

namespace platform::host {

// Whole-file read (nullopt when missing) and replacement through "<path>.tmp" and a rename;
// callers serialise writers of one path.
std::optional<std::string> read_text_file(const std::filesystem::path& path);
void replace_text_file(const std::filesystem::path& path, std::string_view text);

// An flock held on a file (created when missing) for the object's life.
class FileLock {
 public:
  enum class Mode { exclusive, shared };
  FileLock(const std::filesystem::path& path, Mode mode);
  // Tries without waiting; check held().
  static FileLock try_lock(const std::filesystem::path& path, Mode mode);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return held_; }
  int fd() const { return fd_; }
  // Drops the lock and its descriptor.
  void release();
  // Changes the lock's mode (not atomic: another waiter may get in between).
  void convert(Mode mode);

 private:
  FileLock() = default;
  int fd_ = -1;
  bool held_ = false;
};

class StateFolder {
 public:
  explicit StateFolder(std::filesystem::path root);
  // Names the folder; tests and users who keep several states apart set it.
  static constexpr std::string_view environment_variable = "PYLARIX_PLATFORM_STATE";
  static StateFolder from_environment();

  const std::filesystem::path& root() const { return root_; }
  // Path of an entry; the folder (and the entry's parent folder) exist afterwards, mode 0700.
  std::filesystem::path entry(std::string_view relative) const;

  bool exists(std::string_view name) const;
  Records read(std::string_view name) const;  // no records when the file is missing
  // Reads under the file's lock, lets `change` edit, writes back when it returns true.
  void update(std::string_view name, const std::function<bool(Records&)>& change) const;
  // The lock update() takes, for a caller that makes several changes under one lock, and the
  // write it does (through a rename, as update's), for that caller while it holds the lock.
  FileLock lock(std::string_view name) const;
  void replace(std::string_view name, const Records& records) const;

  // Test faults: the code a scripted failure of `call` gives, counting down its remaining uses.
  std::optional<std::int32_t> take_fault(std::string_view call) const;

 private:
  std::filesystem::path root_;
};

// Why this process cannot write files in the folder (made with its parents when missing), as the
// system's text; nothing when it can.
std::optional<std::string> folder_write_problem(const std::filesystem::path& folder);

// The process start time in clock ticks since boot (/proc/<pid>/stat), to tell a process from a
// later one with the same id; nullopt when no such process runs.
std::optional<std::uint64_t> process_start_time(std::uint32_t pid);

}  // namespace platform::host
