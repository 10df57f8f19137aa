#pragma once
// Processes of this machine read from /proc, plus the simulated processes a test scripts in
// (state file "processes"). A scripted process with the id of a live process lends it its
// Windows name and image path; one with an id of its own (from 0x40000000 up, beyond any Linux
// process id) exists only in the state folder and runs until removed.
//
// Image paths are in Windows form: the running executable's is the setting PYLARIX_EXE_PATH
// (default "C:\Program Files\Pylarix\pylarix.exe"); another process of the same executable
// reports its own setting; any other process reports its Linux path under drive Z:.
//
// A process's user is its effective uid as a Unix-user SID ("S-1-22-1-" + uid); a scripted
// process may name another user's SID.
//
// Fault names: "process.executable_path", "process.image_path", "process.token" (Windows codes),
// "random.bytes" (errno codes).

#include <string>

#include "platform/host/state_folder.h"
#include "platform/processes.h"

namespace platform::host {

inline constexpr std::string_view default_executable_path = "C:\\Program Files\\Pylarix\\pylarix.exe";
inline constexpr std::uint32_t first_simulated_pid = 0x40000000;

// PYLARIX_EXE_PATH, else the default.
std::string executable_path_from_environment();

struct SimulatedProcess {
  std::uint32_t pid = 0;  // 0: a new simulated id is assigned
  std::uint32_t parent_pid = 0;
  std::string name;        // e.g. "cs2.exe"; empty: the file name of image_path
  std::string image_path;  // e.g. "C:\Games\cs2.exe"
  std::uint64_t working_set_bytes = 0;
  std::chrono::nanoseconds user_time{0};
  std::chrono::nanoseconds kernel_time{0};
  std::string user_sid{};  // empty: the user the process really runs as (this one for simulated ids)
  // When it was added (assigned then): a process added again under the same id is another one.
  std::uint64_t started = 0;
};

std::vector<SimulatedProcess> read_simulated_processes(const StateFolder& folder);

class HostProcesses final : public Processes {
 public:
  explicit HostProcesses(StateFolder folder, std::string executable_path = executable_path_from_environment());

  std::uint32_t current_process_id() override;
  std::vector<ProcessInfo> list() override;
  std::optional<ProcessInfo> process(std::uint32_t pid) override;
  bool is_running(std::uint32_t pid) override;
  Result<std::string> executable_path() override;
  Result<std::string> image_path(std::uint32_t pid) override;
  Result<std::filesystem::path> executable_file() override;
  Result<std::string> user_sid(std::uint32_t pid) override;
  Result<void> random_bytes(std::span<std::uint8_t> out) override;

  // For scripting.
  std::uint32_t add_simulated(SimulatedProcess process);
  void remove_simulated(std::uint32_t pid);

 private:
  std::optional<ProcessInfo> lookup(std::uint32_t pid, const std::vector<SimulatedProcess>& simulated);
  StateFolder folder_;
  std::string executable_path_;
};

}  // namespace platform::host
