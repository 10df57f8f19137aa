#pragma once
// Processes from the system: a Toolhelp snapshot for the list, OpenProcess for each one's times,
// memory and image path, the process token for its user, BCryptGenRandom for random bytes. A
// process this one may not open is still listed, with no times or memory.

#include "platform/processes.h"

namespace platform::win32 {

class Win32Processes final : public Processes {
 public:
  std::uint32_t current_process_id() override;
  std::vector<ProcessInfo> list() override;
  std::optional<ProcessInfo> process(std::uint32_t pid) override;
  bool is_running(std::uint32_t pid) override;
  Result<std::string> executable_path() override;
  Result<std::string> image_path(std::uint32_t pid) override;
  Result<std::filesystem::path> executable_file() override;
  Result<std::string> user_sid(std::uint32_t pid) override;
  Result<void> random_bytes(std::span<std::uint8_t> out) override;
};

}  // namespace platform::win32
