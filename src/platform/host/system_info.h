#pragma once
// The machine's real processor times (/proc/stat), memory (/proc/meminfo), own CPU times and
// processor count; the system folder is "system32" in the state folder, where the stand-ins of
// the system programs are installed on first use from the build (PYLARIX_SYSTEM_PROGRAMS names
// another source folder). A program named in the state file "system32.absent" is left out, as on
// a system that lacks it.
//
// Fault names: "system.times", "system.memory", "process.times" (Windows codes).

#include <atomic>

#include "platform/host/state_folder.h"
#include "platform/system_info.h"

namespace platform::host {

inline constexpr std::string_view system_folder_entry = "system32";
inline constexpr std::string_view absent_programs_file = "system32.absent";

class HostSystemInfo final : public SystemInfo {
 public:
  explicit HostSystemInfo(StateFolder folder);

  Result<SystemTimes> system_times() override;
  Result<MemoryStatus> memory_status() override;
  Result<ProcessTimes> current_process_times() override;
  std::uint32_t processor_count() override;
  std::filesystem::path system_directory() override;

 private:
  StateFolder folder_;
  std::atomic<bool> installed_{false};
};

// Links every stand-in missing from `system_folder` to the one of the build, but those the state
// names absent.
void install_system_programs(const StateFolder& state, const std::filesystem::path& system_folder);

}  // namespace platform::host
