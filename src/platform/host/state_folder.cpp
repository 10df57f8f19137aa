/*
 * Keeps shared state in small record files and guards their changes with flock.
 * StateFolder::update locks a file beside the entry, parses the records, lets the caller edit them
 * and swaps in the new text by a rename; lock and replace offer those steps separately. take_fault
 * builds on read and update to hand out scripted error codes. Failed system calls on state files
 * are thrown with their errno, which is why it is saved before a close that could change it.
 */
#include "platform/host/state_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

namespace platform::host {
namespace {

[[noreturn]] void throw_errno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

void make_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  // The chmod below is needed because create_directories leaves the mode to the umask and does not
  // touch a folder that already exists.
  std::filesystem::create_directories(folder, error);
  if (error) throw std::system_error(error, folder.string());
  ::chmod(folder.c_str(), 0700);
}

std::string read_file(const std::filesystem::path& path) { return read_text_file(path).value_or(std::string()); }

void write_file_replacing(const std::filesystem::path& path, const std::string& text) { replace_text_file(path, text); }

}  // namespace

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw_errno(path.string());
  }
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      throw_errno(path.string());
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// The text is written in full under the temporary name before the rename, so a failed write leaves
// the old file as it was. The temporary name is fixed per path, so two writers at once would
// overwrite each other's text.
void replace_text_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw_errno(temporary.string());
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so EIO is reported for it.
      const int saved = n < 0 ? errno : EIO;
      ::close(fd);
      errno = saved;
      throw_errno(temporary.string());
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) throw_errno(path.string());
}

FileLock::FileLock(const std::filesystem::path& path, Mode mode) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw_errno(path.string());
  int result;
  do {
    result = ::flock(fd_, mode == Mode::exclusive ? LOCK_EX : LOCK_SH);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // The destructor does not run for an object whose constructor throws, so the descriptor is
    // closed by hand.
    const int saved = errno;
    ::close(fd_);
    errno = saved;
    throw_errno(path.string());
  }
  held_ = true;
}

FileLock FileLock::try_lock(const std::filesystem::path& path, Mode mode) {
  FileLock lock;
  lock.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock.fd_ < 0) throw_errno(path.string());
  // If another holder has the lock, the result keeps its open descriptor with held() false, and
  // convert() can still wait for the lock later.
  if (::flock(lock.fd_, (mode == Mode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
    lock.held_ = true;
  } else if (errno != EWOULDBLOCK) {
    throw_errno(path.string());
  }
  return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), held_(other.held_) {
  other.fd_ = -1;
  other.held_ = false;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Closing the old descriptor gives up the lock this object held before it takes over the other
    // one.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    held_ = other.held_;
    other.fd_ = -1;
    other.held_ = false;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

void FileLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  held_ = false;
}

void FileLock::convert(Mode mode) {
  int result;
  do {
    result = ::flock(fd_, mode == Mode::exclusive ? LOCK_EX : LOCK_SH);
  } while (result != 0 && errno == EINTR);
  if (result != 0) throw_errno("flock");
  held_ = true;
}

StateFolder::StateFolder(std::filesystem::path root) : root_(std::move(root)) {}

std::optional<std::string> folder_write_problem(const std::filesystem::path& folder) {
  std::error_code failure;
  std::filesystem::create_directories(folder, failure);
  if (failure) return failure.message();
  // Creating a real file also catches what permission bits do not show, such as a read-only mount.
  // mkstemp puts the final name into probe for the unlink.
  std::string probe = (folder / ".write-check-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return std::generic_category().message(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return std::nullopt;
}

// Empty variables count as unset. The first is used as it is, the others get pylarix/platform
// added: HOME=/home/u gives /home/u/.local/state/pylarix/platform.
StateFolder StateFolder::from_environment() {
  if (const char* set = std::getenv(environment_variable.data()); set && *set) return StateFolder(set);
  std::filesystem::path state_home;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) {
    state_home = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    state_home = std::filesystem::path(home) / ".local" / "state";
  } else {
    state_home = std::filesystem::temp_directory_path() / ("pylarix-" + std::to_string(::getuid()));
  }
  return StateFolder(state_home / "pylarix" / "platform");
}

std::filesystem::path StateFolder::entry(std::string_view relative) const {
  std::filesystem::path path = root_ / relative;
  make_private_folder(path.parent_path());
  // For an entry in a subfolder, the call above set only the subfolder's mode, so the root needs
  // its own chmod.
  if (path.parent_path() != root_) ::chmod(root_.c_str(), 0700);
  return path;
}

bool StateFolder::exists(std::string_view name) const { return std::filesystem::exists(root_ / name); }

Records StateFolder::read(std::string_view name) const { return parse_records(read_file(root_ / name)); }

void StateFolder::update(std::string_view name, const std::function<bool(Records&)>& change) const {
  const std::filesystem::path path = entry(name);
  std::filesystem::path lock_path = path;
  // The lock sits on a separate file because the rename gives the entry a new inode; a lock on the
  // entry itself would stay with the old one and no longer keep out newcomers.
  lock_path += ".lock";
  FileLock lock(lock_path, FileLock::Mode::exclusive);
  Records records = parse_records(read_file(path));
  if (change(records)) write_file_replacing(path, format_records(records));
}

// While holding this lock, use read and replace for the same name: update would open the lock file
// again, flock would treat that as another holder, and the thread would wait for itself.
FileLock StateFolder::lock(std::string_view name) const {
  std::filesystem::path lock_path = entry(name);
  lock_path += ".lock";
  return FileLock(lock_path, FileLock::Mode::exclusive);
}

void StateFolder::replace(std::string_view name, const Records& records) const {
  write_file_replacing(entry(name), format_records(records));
}

std::optional<std::int32_t> StateFolder::take_fault(std::string_view call) const {
  static constexpr std::string_view faults = "faults";
  // Fast path: most runs script no faults at all.
  std::error_code error;
  if (!std::filesystem::exists(root_ / faults, error)) return std::nullopt;
  bool listed = false;
  for (const Record& record : read(faults)) {
    if (record.size() == 4 && record[0] == "fault" && record[1] == call) listed = true;
  }
  if (!listed) return std::nullopt;
  std::optional<std::int32_t> code;
  // The search is repeated under the lock because another process may have used up the last
  // failure since the read above; code then stays empty. A count of 2 becomes 1 on the first call,
  // and the second call removes the record.
  update(faults, [&](Records& records) {
    for (auto it = records.begin(); it != records.end(); ++it) {
      if (it->size() != 4 || (*it)[0] != "fault" || (*it)[1] != call) continue;
      code = static_cast<std::int32_t>(std::stoll((*it)[2]));
      const long long remaining = std::stoll((*it)[3]);
      if (remaining < 0) return false;  // fails every time
      if (remaining <= 1) {
        records.erase(it);
      } else {
        (*it)[3] = std::to_string(remaining - 1);
      }
      return true;
    }
    return false;
  });
  return code;
}

std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  // The command name in parentheses may itself contain spaces and brackets, so the last ')' ends
  // it: in "42 (a) b) S 1" the fields resume at S, two characters on.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // Field 3 is the state; the start time is field 22.
  for (int index = 3; index <= 22 && fields >> field; ++index) {
    // A zombie or dead process can still have an entry but no longer runs, so it counts as gone.
    if (index == 3 && (field == "Z" || field == "X")) return std::nullopt;
    if (index == 22) return std::stoull(field);
  }
  return std::nullopt;
}

}  // namespace platform::host
