#pragma once
// Processes: the current one, the list of running ones with names, memory and CPU times
// (CreateToolhelp32Snapshot / GetProcessTimes / GetProcessMemoryInfo), image paths
// (GetModuleFileName, QueryFullProcessImageName) and the system random generator
// (BCryptGenRandom), and the user an access token belongs to (OpenProcessToken, TokenUser).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::string name;  // the image's file name, e.g. "cs2.exe"
  std::uint64_t working_set_bytes = 0;
  std::chrono::nanoseconds user_time{0};
  std::chrono::nanoseconds kernel_time{0};
};

class Processes {
 public:
  virtual ~Processes() = default;
  virtual std::uint32_t current_process_id() = 0;
  virtual std::vector<ProcessInfo> list() = 0;
  virtual std::optional<ProcessInfo> process(std::uint32_t pid) = 0;
  // false once the process has ended (an ended process still waiting to be reaped counts as ended).
  virtual bool is_running(std::uint32_t pid) = 0;
  // Full Windows-form path of the running executable (GetModuleFileName).
  virtual Result<std::string> executable_path() = 0;
  // Full Windows-form image path of a process (QueryFullProcessImageName).
  virtual Result<std::string> image_path(std::uint32_t pid) = 0;
  // The running executable as a file this process can open (on Windows the same path).
  virtual Result<std::filesystem::path> executable_file() = 0;
  // The user SID of a process's access token, as text (ConvertSidToStringSid form); processes
  // of one user give equal texts.
  virtual Result<std::string> user_sid(std::uint32_t pid) = 0;
  // Fills the buffer from the system random generator.
  virtual Result<void> random_bytes(std::span<std::uint8_t> out) = 0;
};

}  // namespace platform
