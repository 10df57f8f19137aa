#include "platform/host/children.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

extern char** environ;

namespace platform::host {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class HostProgramFile final : public ProgramFile {
 public:
  HostProgramFile(std::filesystem::path path, Descriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  const std::filesystem::path& path() const override { return path_; }
  int fd() const { return fd_.get(); }

  Result<std::vector<std::uint8_t>> read_all() override {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    off_t offset = 0;
    while (true) {
      const ssize_t n = ::pread(fd_.get(), buffer, sizeof buffer, offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        return posix_error(errno);
      }
      if (n == 0) return bytes;
      bytes.insert(bytes.end(), buffer, buffer + n);
      offset += n;
    }
  }

 private:
  std::filesystem::path path_;
  Descriptor fd_;
};

class HostReadPipe final : public ReadPipe {
 public:
  explicit HostReadPipe(Descriptor fd) : fd_(std::move(fd)) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    while (true) {
      const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return posix_error(errno);
    }
  }

 private:
  Descriptor fd_;
};

class HostChild final : public Child {
 public:
  HostChild(pid_t pid, Descriptor out, Descriptor err) : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
  ~HostChild() override {
    std::lock_guard lock(mutex_);
    if (!reaped_) (void)::waitpid(pid_, nullptr, WNOHANG);
  }
  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }
  std::unique_ptr<ReadPipe> take_stdout() override { return take(out_); }
  std::unique_ptr<ReadPipe> take_stderr() override { return take(err_); }

  Result<void> kill() override {
    std::lock_guard lock(mutex_);
    if (reaped_) return windows_error(win::access_denied);  // TerminateProcess on an ended process
    if (::kill(pid_, SIGKILL) != 0) return posix_error(errno);
    return {};
  }

  Result<int> wait() override {
    std::lock_guard lock(mutex_);
    if (reaped_) return exit_code_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return posix_error(errno);
    }
    reap(status);
    return exit_code_;
  }

  Result<std::optional<int>> try_wait() override {
    std::lock_guard lock(mutex_);
    if (reaped_) return std::optional<int>(exit_code_);
    int status = 0;
    pid_t done;
    do {
      done = ::waitpid(pid_, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return posix_error(errno);
    if (done == 0) return std::optional<int>();
    reap(status);
    return std::optional<int>(exit_code_);
  }

 private:
  void reap(int status) {
    reaped_ = true;
    // A process ended by a signal reports what TerminateProcess gives it (1).
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  static std::unique_ptr<ReadPipe> take(Descriptor& fd) {
    if (fd.get() < 0) return nullptr;
    return std::make_unique<HostReadPipe>(std::move(fd));
  }
  pid_t pid_;
  Descriptor out_;
  Descriptor err_;
  std::mutex mutex_;
  bool reaped_ = false;
  int exit_code_ = 0;
};

}  // namespace

Result<std::unique_ptr<ProgramFile>> HostChildren::open_program(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posix_error(errno);
  Descriptor owned(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return posix_error(errno);
  if (S_ISDIR(info.st_mode)) return posix_error(EISDIR);
  return std::unique_ptr<ProgramFile>(std::make_unique<HostProgramFile>(path, std::move(owned)));
}

Result<std::unique_ptr<Child>> HostChildren::start(ProgramFile& program, const std::vector<std::string>& arguments,
                                                   const ChildOptions& options) {
  if (auto code = folder_.take_fault("process.create")) return posix_error(*code);
  auto& file = static_cast<HostProgramFile&>(program);
  std::vector<std::string> argv_text;
  argv_text.push_back(program.path().string());
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string directory = options.working_directory ? options.working_directory->string() : std::string();

  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return posix_error(errno);
  Descriptor null_device(null_fd);
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  const bool pipe_error = options.pipe_output && options.pipe_error;
  if (options.pipe_output) {
    if (::pipe2(out, O_CLOEXEC) != 0) return posix_error(errno);
    if (pipe_error && ::pipe2(err, O_CLOEXEC) != 0) {
      const int e = errno;
      ::close(out[0]);
      ::close(out[1]);
      return posix_error(e);
    }
  }
  Descriptor out_read(out[0]), out_write(out[1]), err_read(err[0]), err_write(err[1]);
  // Reports a failure of the exec itself back to the parent.
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return posix_error(errno);
  Descriptor status_read(status_pipe[0]), status_write(status_pipe[1]);

  const pid_t pid = ::fork();
  if (pid < 0) return posix_error(errno);
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::dup2(null_fd, 0);
    ::dup2(options.pipe_output ? out[1] : null_fd, 1);
    ::dup2(pipe_error ? err[1] : null_fd, 2);
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) {
      const int e = errno;
      (void)!::write(status_pipe[1], &e, sizeof e);
      ::_exit(127);
    }
    ::syscall(SYS_execveat, file.fd(), "", argv.data(), environ, AT_EMPTY_PATH);
    const int e = errno;
    (void)!::write(status_pipe[1], &e, sizeof e);
    ::_exit(127);
  }
  status_write.reset();
  out_write.reset();
  err_write.reset();
  int exec_error = 0;
  ssize_t n;
  do {
    n = ::read(status_read.get(), &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof exec_error) {
    (void)::waitpid(pid, nullptr, 0);
    return posix_error(exec_error);
  }
  return std::unique_ptr<Child>(std::make_unique<HostChild>(pid, std::move(out_read), std::move(err_read)));
}

}  // namespace platform::host
