#pragma once
// Child processes through CreateProcessW: the program file is held open without write sharing
// from its check to its start; the child starts suspended with no console window, standard input
// on NUL and its output on pipes, and, when it must end with this process, is put into the one
// job object (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) this process holds before it resumes.

#include <mutex>

#include "platform/children.h"
#include "platform/win32/handle.h"

namespace platform::win32 {

class Win32Children final : public Children {
 public:
  Result<std::unique_ptr<ProgramFile>> open_program(const std::filesystem::path& path) override;
  bool is_program_image(std::span<const std::uint8_t> bytes) override;
  Result<std::unique_ptr<Child>> start(ProgramFile& program, const std::vector<std::string>& arguments,
                                       const ChildOptions& options) override;

 private:
  Result<HANDLE> job();

  std::mutex mutex_;
  Handle job_;  // closed with this object, or by the system when the process ends
};

// The command line CreateProcessW takes: each argument quoted as CommandLineToArgvW reads it.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace platform::win32
