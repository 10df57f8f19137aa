#pragma once
// Child processes: a program file held open from its check to its start, so exactly the checked
// bytes run; starting it without a console window with standard input on the null device and
// standard output and error on pipes; ending and waiting for it (CreateFileW, CreateProcessW
// with CREATE_NO_WINDOW and inherited pipe handles, ReadFile, TerminateProcess,
// WaitForSingleObject, GetExitCodeProcess).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

// An executable opened for reading and kept open until it is started (or dropped).
class ProgramFile {
 public:
  virtual ~ProgramFile() = default;
  virtual const std::filesystem::path& path() const = 0;
  // The whole content, read through the open handle.
  virtual Result<std::vector<std::uint8_t>> read_all() = 0;
};

// The read end of a child's output pipe.
class ReadPipe {
 public:
  virtual ~ReadPipe() = default;  // closes
  // Bytes read; 0 once the writer has gone.
  virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
};

class Child {
 public:
  virtual ~Child() = default;  // closes the handle; the process goes on if it still runs
  virtual std::uint32_t pid() const = 0;
  // The read ends, each handed out once; nullptr when there is none.
  virtual std::unique_ptr<ReadPipe> take_stdout() = 0;
  virtual std::unique_ptr<ReadPipe> take_stderr() = 0;
  virtual Result<void> kill() = 0;
  // Until the process has ended; its exit code.
  virtual Result<int> wait() = 0;
  // The exit code if the process has ended, nothing while it runs; never waits.
  virtual Result<std::optional<int>> try_wait() = 0;
  // Lets a child started held run its program (ResumeThread); fails when it cannot, and for a
  // child that was not held.
  virtual Result<void> resume() = 0;
};

struct ChildOptions {
  bool pipe_output = true;  // false: standard output and error go to the null device
  bool pipe_error = true;   // false: standard error alone goes to the null device
  std::optional<std::filesystem::path> working_directory;
  // A program started for this process's own work ends when this process ends, however it
  // ends (killed included), so none is left running behind it. False for a process that must
  // outlive it, as the ScreenFit watchdog does to restore the display after the program is gone.
  // Windows: the child is assigned to a job object created with
  // JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE whose only handle this process holds (CREATE_SUSPENDED,
  // AssignProcessToJobObject, then ResumeThread); the system closes the handle with the process.
  bool end_with_this_process = true;
  // The process is made but its program does not run until resume(), so that everything that
  // can fail in a start has failed or passed before the caller commits to it. Windows:
  // CREATE_SUSPENDED. A held child whose parent ends before resume() never runs its program.
  bool held = false;
};

class Children {
 public:
  virtual ~Children() = default;
  virtual Result<std::unique_ptr<ProgramFile>> open_program(const std::filesystem::path& path) = 0;
  // Whether the bytes are a program of this system's own format and processor (Windows: an x64
  // PE image), judged from their headers alone.
  virtual bool is_program_image(std::span<const std::uint8_t> bytes) = 0;
  // Runs the program file as it was opened, with these arguments after the program name.
  virtual Result<std::unique_ptr<Child>> start(ProgramFile& program, const std::vector<std::string>& arguments,
                                               const ChildOptions& options) = 0;
};

}  // namespace platform
