#include "platform/host/system_info.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace platform::host {

namespace {

// Each name is both the file looked for in the source folder and the name of the link, and must
// match the first field of an absent record exactly.
constexpr std::array<std::string_view, 3> kStandIns = {"ping.exe", "nvidia-smi.exe", "powercfg.exe"};

// At 100 ticks a second one tick is 100,000 units, so 250 ticks give 25,000,000, or 2.5 seconds.
std::uint64_t ticks_to_100ns(std::uint64_t ticks) {
  static const std::uint64_t per_second = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  return ticks * (10'000'000 / per_second);
}

// The environment goes before the folder compiled in, and an empty variable counts as unset. An
// empty path means there is nothing to install.
std::filesystem::path stand_in_source() {
  if (const char* set = std::getenv("PYLARIX_SYSTEM_PROGRAMS"); set && *set) return set;
#ifdef PYLARIX_SYSTEM_PROGRAMS_DIR
  return PYLARIX_SYSTEM_PROGRAMS_DIR;
#else
  return {};
#endif
}

}  // namespace

HostSystemInfo::HostSystemInfo(StateFolder folder) : folder_(std::move(folder)) {}

Result<SystemTimes> HostSystemInfo::system_times() {
  if (auto code = folder_.take_fault("system.times")) return windows_error(*code);
  std::ifstream in("/proc/stat");
  std::string label;
  std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  if (!(in >> label >> user >> nice >> system >> idle >> iowait >> irq >> softirq) || label != "cpu") {
    return windows_error(win::invalid_data);
  }
  // The steal column is optional: a line that ends before it still gives valid times.
  if (!(in >> steal)) steal = 0;
  SystemTimes times;
  times.idle = ticks_to_100ns(idle + iowait);
  // Kernel time includes idle time, as GetSystemTimes reports it, so the busy time is kernel plus
  // user minus idle.
  times.kernel = ticks_to_100ns(system + irq + softirq + steal) + times.idle;
  times.user = ticks_to_100ns(user + nice);
  return times;
}

Result<MemoryStatus> HostSystemInfo::memory_status() {
  if (auto code = folder_.take_fault("system.memory")) return windows_error(*code);
  std::ifstream in("/proc/meminfo");
  std::string line;
  MemoryStatus status;
  bool total = false, available = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t kib = 0;
    // Lines that are not a key followed by a number are passed over.
    if (!(fields >> key >> kib)) continue;
    if (key == "MemTotal:") {
      status.total_bytes = kib * 1024;
      total = true;
    } else if (key == "MemAvailable:") {
      status.available_bytes = kib * 1024;
      available = true;
    }
  }
  if (!total || !available) return windows_error(win::invalid_data);
  return status;
}

Result<ProcessTimes> HostSystemInfo::current_process_times() {
  if (auto code = folder_.take_fault("process.times")) return windows_error(*code);
  struct rusage usage {};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return windows_error(win::access_denied);
  auto to_100ns = [](const struct timeval& t) {
    // 1 second and 500,000 microseconds give 10,000,000 + 5,000,000 = 15,000,000 units.
    return static_cast<std::uint64_t>(t.tv_sec) * 10'000'000 + static_cast<std::uint64_t>(t.tv_usec) * 10;
  };
  return ProcessTimes{to_100ns(usage.ru_stime), to_100ns(usage.ru_utime)};
}

std::uint32_t HostSystemInfo::processor_count() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<std::uint32_t>(count) : 0;
}

std::filesystem::path HostSystemInfo::system_directory() {
  std::filesystem::path folder = folder_.root() / system_folder_entry;
  // The exchange lets a single call per object do the installing, even when several threads ask at
  // once.
  if (!installed_.exchange(true)) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    install_system_programs(folder_, folder);
  }
  return folder;
}

void install_system_programs(const StateFolder& state, const std::filesystem::path& system_folder) {
  const std::filesystem::path source = stand_in_source();
  if (source.empty()) return;
  Records absent;
  try {
    // A state file that cannot be read counts as naming no absent program.
    absent = state.read(absent_programs_file);
  } catch (const std::system_error&) {
  }
  for (std::string_view name : kStandIns) {
    if (std::any_of(absent.begin(), absent.end(), [&](const Record& r) { return !r.empty() && r[0] == name; })) continue;
    const std::filesystem::path target = system_folder / name;
    std::error_code error;
    // symlink_status looks at the link itself, so whatever already has the name is kept, even a
    // link whose target is gone.
    if (std::filesystem::symlink_status(target, error).type() != std::filesystem::file_type::not_found) continue;
    if (!std::filesystem::exists(source / name, error)) continue;
    std::filesystem::create_symlink(source / name, target, error);
  }
}

}  // namespace platform::host
