#include "platform/host/children.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

extern char** environ;

namespace platform::host {

namespace {

// Closes every descriptor from 3 up but the three given; async-signal-safe, for a forked child.
void keep_only_descriptors(int a, int b, int c) {
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  if (a > b) std::swap(a, b);
  unsigned from = 3;
  for (int kept : {a, b, c}) {
    if (kept < static_cast<int>(from)) continue;
    if (static_cast<unsigned>(kept) > from) ::close_range(from, static_cast<unsigned>(kept) - 1, 0);
    from = static_cast<unsigned>(kept) + 1;
  }
  ::close_range(from, ~0U, 0);
}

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
  HostChild(pid_t pid, Descriptor out, Descriptor err, Descriptor go = Descriptor(), Descriptor status = Descriptor())
      : pid_(pid), out_(std::move(out)), err_(std::move(err)), go_(std::move(go)), status_(std::move(status)) {}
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

  Result<void> resume() override {
    std::lock_guard lock(mutex_);
    if (go_.get() < 0 || reaped_) return windows_error(win::access_denied);
    const char go = 1;
    ssize_t written;
    do {
      written = ::write(go_.get(), &go, 1);
    } while (written < 0 && errno == EINTR);
    const int write_error = errno;
    go_.reset();
    if (written != 1) return posix_error(write_error);
    // The status pipe closes on a successful exec and carries errno on a failed one.
    int exec_error = 0;
    ssize_t n;
    do {
      n = ::read(status_.get(), &exec_error, sizeof exec_error);
    } while (n < 0 && errno == EINTR);
    status_.reset();
    if (n == sizeof exec_error) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reap(status);
      return posix_error(exec_error);
    }
    return {};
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
  Descriptor go_;      // of a held child until it is resumed
  Descriptor status_;  // of a held child until its exec is known
  std::mutex mutex_;
  bool reaped_ = false;
  int exit_code_ = 0;
};

}  // namespace

HostChildren::~HostChildren() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (forker_.joinable()) forker_.join();
}

void HostChildren::on_forking_thread(const std::function<void()>& fork) {
  Fork request{&fork};
  std::unique_lock lock(mutex_);
  if (!forker_.joinable()) forker_ = std::thread([this] { forking_thread(); });
  forks_.push_back(&request);
  wake_.notify_all();
  wake_.wait(lock, [&] { return request.done; });
}

void HostChildren::forking_thread() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || !forks_.empty(); });
    if (forks_.empty()) return;
    Fork* request = forks_.front();
    forks_.pop_front();
    lock.unlock();
    (*request->work)();
    lock.lock();
    request->done = true;
    wake_.notify_all();
  }
}

Result<std::unique_ptr<ProgramFile>> HostChildren::open_program(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posix_error(errno);
  Descriptor owned(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return posix_error(errno);
  if (S_ISDIR(info.st_mode)) return posix_error(EISDIR);
  return std::unique_ptr<ProgramFile>(std::make_unique<HostProgramFile>(path, std::move(owned)));
}

bool HostChildren::is_program_image(std::span<const std::uint8_t> bytes) {
  Elf64_Ehdr header{};
  if (bytes.size() < sizeof header) return false;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_ident[EI_VERSION] != EV_CURRENT) {
    return false;
  }
#if defined(__x86_64__)
  constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint16_t kMachine = EM_AARCH64;
#else
#error "the program image check knows no machine type for this processor"
#endif
  if (header.e_machine != kMachine || (header.e_type != ET_EXEC && header.e_type != ET_DYN)) return false;
  // Its program headers lie inside the bytes.
  const std::uint64_t table_end = header.e_phoff + std::uint64_t(header.e_phnum) * header.e_phentsize;
  return header.e_phnum > 0 && header.e_phentsize == sizeof(Elf64_Phdr) && header.e_phoff >= sizeof header &&
         table_end <= bytes.size();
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
  // The child sees the simulated system its parent sees, whatever the parent's own environment
  // names (a test's state folder, for one).
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("PYLARIX_PLATFORM_STATE=")) env_text.emplace_back(*e);
  }
  env_text.push_back("PYLARIX_PLATFORM_STATE=" + folder_.root().string());
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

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
  // A held child waits for one byte on this pipe before its exec.
  int go_pipe[2] = {-1, -1};
  if (options.held && ::pipe2(go_pipe, O_CLOEXEC) != 0) return posix_error(errno);
  Descriptor go_read(go_pipe[0]), go_write(go_pipe[1]);
  // Closes in a held child once it has let go of our descriptors (see below).
  int shed_pipe[2] = {-1, -1};
  if (options.held && ::pipe2(shed_pipe, O_CLOEXEC) != 0) return posix_error(errno);
  Descriptor shed_read(shed_pipe[0]), shed_write(shed_pipe[1]);
  const bool held = options.held;

  const pid_t parent = ::getpid();
  const bool end_with_parent = options.end_with_this_process;
  pid_t pid = -1;
  int fork_error = 0;
  auto fork_child = [&] {
    // A plain fork copies the page tables of this large process and then takes a copy-on-write
    // fault for every page the parent touches until the exec: that cost most of a once-a-second
    // ping's start. A child that execs at once borrows our memory instead; a held child must wait
    // with a memory of its own. (posix_spawn borrows it too, but can neither set the parent-death
    // signal nor run the open file.)
    // The borrowed memory is ours: no handler of ours may run in the child on it (a quit signal
    // handled there would stop this process), so signals wait until the child has let go of their
    // handlers.
    sigset_t all, before;
    ::sigfillset(&all);
    if (!held) ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pid = held ? ::fork() : ::vfork();
    if (pid != 0) {
      if (pid < 0) fork_error = errno;
      if (!held) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
      return;
    }
    // Only async-signal-safe calls from here on.
    if (!held) {
      for (int number = 1; number < NSIG; ++number) {
        struct sigaction action {};
        if (::sigaction(number, nullptr, &action) == 0 && action.sa_handler != SIG_IGN &&
            action.sa_handler != SIG_DFL) {
          action = {};
          action.sa_handler = SIG_DFL;
          ::sigaction(number, &action, nullptr);
        }
      }
      ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    if (end_with_parent) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The parent ended before the signal was set: nobody would send it.
      if (::getppid() != parent) ::_exit(127);
    }
    ::dup2(null_fd, 0);
    ::dup2(options.pipe_output ? out[1] : null_fd, 1);
    ::dup2(pipe_error ? err[1] : null_fd, 2);
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) {
      const int e = errno;
      (void)!::write(status_pipe[1], &e, sizeof e);
      ::_exit(127);
    }
    if (held) {
      // Until its exec a held child would keep every descriptor of ours open, and with them the
      // file locks taken on them: a lock held while it was forked would stay taken until the
      // child is resumed, and whoever then waited for it could never resume it. It keeps only
      // what its exec needs, as a suspended process keeps none of our handles; the start returns
      // once it has.
      keep_only_descriptors(go_pipe[0], status_pipe[1], file.fd());
      char go = 0;
      ssize_t got;
      do {
        got = ::read(go_pipe[0], &go, 1);
      } while (got < 0 && errno == EINTR);
      if (got != 1) ::_exit(127);
    }
    ::syscall(SYS_execveat, file.fd(), "", argv.data(), envp.data(), AT_EMPTY_PATH);
    const int e = errno;
    (void)!::write(status_pipe[1], &e, sizeof e);
    ::_exit(127);
  };
  if (end_with_parent) {
    on_forking_thread(fork_child);
  } else {
    fork_child();
  }
  if (pid < 0) return posix_error(fork_error);
  status_write.reset();
  out_write.reset();
  err_write.reset();
  go_read.reset();
  if (held) {
    shed_write.reset();
    char none;
    while (::read(shed_read.get(), &none, 1) < 0 && errno == EINTR) {
    }
    return std::unique_ptr<Child>(std::make_unique<HostChild>(pid, std::move(out_read), std::move(err_read),
                                                              std::move(go_write), std::move(status_read)));
  }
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
