// The platform contract's back end on this machine: the host facilities over a fresh state
// folder for each case, and a forked second process over the same folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "platform/contract/backend.h"
#include "platform/contract/roles.h"
#include "platform/host/host_platform.h"
#include "platform/host/scripting.h"

namespace platform_contract {
namespace {

// The cases the host back end cannot pass, and why.
constexpr NotHere host_cannot[] = {
    {"FilesContract", "ReplacingATargetHeldWithoutSharingFails",
     "Linux files have no sharing modes: a rename may replace a file that another handle holds"},
    {"FilesContract", "HeldFolderCannotBeRemovedUntilReleased",
     "Linux files have no sharing modes: a folder that a handle holds may still be removed"},
    {"FoldersContract", "AFileInUseIsNotDeleted",
     "Linux deletes a file that a handle holds: the host's files in use are the ones its state names"},
    {"ProcessesContract", "AChildOfTheSameProgramIsListedUnderItsName",
     "the host lists another process under its Linux file's name, though its image path is the Windows one the "
     "program's setting gives"},
    {"WindowMessagesContract", "OnlyThisProcesssWindowsCanBeSubclassed",
     "the host keeps subclasses in memory under any handle: it does not ask the desktop whose window it is"},
    {"WindowMessagesContract", "AWithdrawnWindowTakesItsSubclassesWithIt",
     "the host keeps subclasses in memory under any handle: a withdrawn window's stay until removed"},
    {"ChildrenContract", "TheProgramFileIsHeldAgainstWritesUntilItGoes",
     "Linux files have no sharing modes: a program file held open for reading may still be written"},
    {"ChildrenContract", "KillingAnEndedChildIsNoError",
     "the host answers as TerminateProcess does on an ended process (\"Access is denied.\", 5), where the Win32 back "
     "end takes an ended child as killed"},
};

// Lines over a pipe each way.
class PipeLine final : public Line {
 public:
  // Borrows the two descriptors and does not close them. That lets ForkedPeer build a PipeLine for
  // a single call and keep the descriptors itself.
  PipeLine(int in, int out) : in_(in), out_(out) {}

  void say(std::string_view line) override {
    std::string text(line);
    text += '\n';
    // A pipe may take only part of the text, so done counts what went out and the next write
    // resumes there. An interrupted write is tried again; another failure drops the rest without a
    // report.
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(out_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  std::string hear() override {
    std::string line;
    char c = 0;
    // Reads a byte at a time so that nothing past the newline is taken from the pipe.
    // ForkedPeer::hear makes a new PipeLine for each call, and bytes read ahead would be lost with
    // the old one. At the end of the pipe the text so far is returned, so an empty line and an end
    // look the same.
    for (;;) {
      const ssize_t n = ::read(in_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') return line;
      line += c;
    }
  }

 private:
  int in_;
  int out_;
};

// Running, and not a zombie that nobody has reaped yet (the state letter of /proc/<pid>/stat).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name stands in parentheses and may itself hold spaces or a ')', so the last ')' is the one
  // that ends it. In "12 (a) b) S 1" that is index 8, and the state letter is two further on, at
  // 10. A process that is gone has no file to read: text is empty, state is 0 and the answer is
  // false.
  const auto end = text.rfind(')');
  const char state = end != std::string::npos && end + 2 < text.size() ? text[end + 2] : 0;
  return state != 0 && state != 'Z' && state != 'X';
}

// The parent's handle on a forked child. It owns the child and its two pipe ends: a child not yet
// waited for is killed and reaped before the descriptors are closed.
class ForkedPeer final : public Peer {
 public:
  ForkedPeer(const platform::host::StateFolder& state, std::string_view role, std::string_view argument);
  ~ForkedPeer() override {
    // After a reap the system may give the same pid to another process, so a kill here must not
    // follow a successful wait().
    if (!reaped_) {
      kill();
      wait();
    }
    ::close(to_peer_);
    ::close(from_peer_);
  }

  void say(std::string_view line) override { PipeLine(from_peer_, to_peer_).say(line); }
  std::string hear() override { return PipeLine(from_peer_, to_peer_).hear(); }
  void kill() override { ::kill(pid_, SIGKILL); }
  // Gives the exit code as it is, or 128 plus the signal number: a child ended by kill() gives 128
  // + 9 = 137. An interrupted wait is resumed, and another failure gives -1 and leaves reaped_
  // false.
  int wait() override {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int to_peer_ = -1;
  int from_peer_ = -1;
};

// Serves both sides of a case. The case's own process owns a TestState, while a second process is
// built from the StateFolder alone and leaves owned_ empty, so both work on the same folder.
class HostBackend final : public Backend {
 public:
  // A case's: a fresh state folder of its own.
  HostBackend() : owned_(std::in_place), state_(owned_->state()) {}
  // A second process's: the state folder of its case.
  explicit HostBackend(platform::host::StateFolder state) : state_(std::move(state)) {}

  platform::Platform& platform() override {
    // Built on first use and then kept, so references taken from it stay good for the life of this
    // back end.
    if (!platform_) platform_.emplace(state_);
    return platform_->platform();
  }

  const std::filesystem::path& folder() override {
    if (folder_.empty()) {
      // The path is derived from the state's root, so the case and its second process reach the
      // same folder. Creating it again when the other side already has is no error.
      folder_ = state_.root() / "case";
      std::filesystem::create_directories(folder_);
    }
    return folder_;
  }

  const std::string& registry_base() override { return registry_base_; }

  platform::Error error(Failure failure) override {
    // Linux answers a missing file and a missing folder with the same code, ENOENT, so those two
    // failures share their number and text.
    switch (failure) {
      case Failure::file_exists: return {17, "File exists (os error 17)"};
      case Failure::no_such_file: return {2, "No such file or directory (os error 2)"};
      case Failure::no_such_folder: return {2, "No such file or directory (os error 2)"};
      case Failure::not_a_folder: return {20, "Not a directory (os error 20)"};
      case Failure::address_in_use: return {98, "Address already in use (os error 98)"};
      case Failure::connection_refused: return {111, "Connection refused (os error 111)"};
    }
    return {};
  }

  std::unique_ptr<Peer> start(std::string_view role, std::string_view argument) override {
    return std::make_unique<ForkedPeer>(state_, role, argument);
  }

  std::uint32_t own_pid() override { return static_cast<std::uint32_t>(::getpid()); }
  // The program's own, whatever file runs it (platform/host/processes.h).
  std::string own_process_name() override { return "pylarix.exe"; }

  platform::LocalTime system_local_time() override {
    const time_t now = ::time(nullptr);
    struct tm parts {};
    ::localtime_r(&now, &parts);
    auto count = [](int field) { return static_cast<unsigned>(field); };
    // struct tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 becomes 2024
    // and month 1.
    return {parts.tm_year + 1900, count(parts.tm_mon + 1), count(parts.tm_mday),
            count(parts.tm_hour), count(parts.tm_min),     count(parts.tm_sec)};
  }

  std::chrono::milliseconds system_ticks() override {
    // CLOCK_BOOTTIME also counts the time the machine was suspended, which CLOCK_MONOTONIC leaves
    // out on Linux. The nanoseconds are cut down to whole milliseconds: 5 s and 1,999,999 ns give
    // 5001 ms.
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::milliseconds(now.tv_nsec / 1'000'000);
  }

  // For the case's own process only: owned_ must hold a TestState, which a second process's back
  // end does not have.
  void press(std::uint32_t virtual_key, bool down) override { owned_->set_key(virtual_key, down); }

  Program program(Task task) override {
    switch (task) {
      case Task::echo:
        // The word after the script becomes $0, so the closing "echo" keeps "$@" to the arguments
        // a caller adds. With a and "b c" added, the output is [a] and [b c], one to a line.
        return {"/bin/sh",
                {"-c", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; echo 'to error' >&2; exit 7", "echo"}};
      // exec puts sleep in the shell's place under the same pid, so killing that pid ends the
      // sleep itself and leaves no orphan behind.
      case Task::hold: return {"/bin/sh", {"-c", "echo started; exec sleep 600"}};
      case Task::touch: return {"/usr/bin/touch", {}};
    }
    return {};
  }

  std::filesystem::path own_program() override { return std::filesystem::read_symlink("/proc/self/exe"); }

  std::vector<std::uint8_t> for_another_processor(std::vector<std::uint8_t> image) override {
    // An ELF header keeps its machine number in the two bytes at offset 18, low byte first here,
    // so the image must be at least 20 bytes long. It was taken by value, and the caller's bytes
    // stay as they were.
    image[18] = 0x28;  // e_machine: ARM
    image[19] = 0;
    return image;
  }

  // Looks before it checks the deadline, so a wait of zero still gets one look. Since running()
  // refuses zombies, a child that has ended but was not reaped counts as ended.
  bool ended(std::uint32_t pid, std::chrono::milliseconds within) override {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (running(static_cast<pid_t>(pid))) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  void end(std::uint32_t pid) override { ::kill(static_cast<pid_t>(pid), SIGKILL); }

 private:
  // Must stay declared before state_: members are initialised in this order, and the case's
  // constructor reads owned_ to set state_. Destruction runs the other way, so platform_ goes
  // while the state still exists.
  std::optional<platform::host::TestState> owned_;
  platform::host::StateFolder state_;
  std::optional<platform::host::HostPlatform> platform_;
  std::filesystem::path folder_;
  // A fresh state has an empty registry: the case's key may be any.
  std::string registry_base_ = "Software\\PylarixTests";
};

ForkedPeer::ForkedPeer(const platform::host::StateFolder& state, std::string_view role, std::string_view argument) {
  // down carries lines to the child and up carries its answers back; index 0 is the reading end
  // and index 1 the writing end.
  int down[2];
  int up[2];
  // Close-on-exec keeps these ends out of programs that either process later starts. A copy of a
  // writing end held there would keep the reader from seeing the end of the pipe.
  if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // The child gives up the parent's ends first. If it kept its own copy of down[1], its hear()
  // would never meet the end of the pipe when the parent closes.
  if (pid_ == 0) {
    // Ends with the test program, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(down[1]);
    ::close(up[0]);
    int code = 99;
    try {
      // The inner scope destroys the back end and the line before _exit, which runs no
      // destructors. _exit also keeps the copied test program from running its exit handlers and
      // flushing its buffered output a second time.
      HostBackend own(state);
      PipeLine line(down[0], up[1]);
      // 97 tells that run_role knew no such role, and 98 below that the role threw. The parent
      // reads either from wait().
      code = run_role(role, argument, own, line).value_or(97);
    } catch (...) {
      code = 98;
    }
    ::_exit(code);
  }
  ::close(down[0]);
  ::close(up[1]);
  to_peer_ = down[1];
  from_peer_ = up[0];
}

}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<HostBackend>(); }

std::span<const NotHere> not_here() { return host_cannot; }

}  // namespace platform_contract
