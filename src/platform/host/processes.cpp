/*
 * Builds one view of processes from two sources, the /proc tree and the scripted records in the
 * state folder. Ids below first_simulated_pid must be alive in /proc and may borrow a name, image
 * path or user from a record; ids from there up exist only as records. Nothing is cached: process,
 * list and user_sid each read the records once and work from that copy, so one call sees one state
 * of the script. Adding and removing simulated processes rewrites the same records.
 */
#include "platform/host/processes.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace platform::host {
namespace {

constexpr std::string_view file = "processes";

// Cuts at either kind of separator, because both Windows and Linux paths come here:
// "C:\Games\cs2.exe" gives "cs2.exe" and "/usr/bin/cat" gives "cat". A path without a separator is
// returned whole.
std::string file_name_of(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

// Takes the error-code overload so that an unreadable link, as with a process that has ended or
// belongs to another user, is an ordinary nullopt and not an exception.
std::optional<std::string> link_target(const std::string& path) {
  std::error_code error;
  std::filesystem::path target = std::filesystem::read_symlink(path, error);
  if (error) return std::nullopt;
  return target.string();
}

struct ProcStat {
  std::string comm;
  char state = '?';
  std::uint32_t parent = 0;
  std::uint64_t user_ticks = 0;
  std::uint64_t kernel_ticks = 0;
};

std::optional<ProcStat> read_stat(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  // The command name may itself hold spaces and parentheses, so it runs from the first "(" to the
  // last ")". In "12 (a) b) S 1" the name is "a) b", and splitting the line at spaces would shift
  // the fields after it.
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcStat stat;
  stat.comm = text.substr(open + 1, close - open - 1);
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // Counts as the proc manual does: the id and the name are fields 1 and 2, so the first word
  // after the name is field 3. A line that ends early leaves the remaining members at their
  // defaults.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 3) stat.state = field[0];
    if (index == 4) stat.parent = static_cast<std::uint32_t>(std::stoul(field));
    if (index == 14) stat.user_ticks = std::stoull(field);
    if (index == 15) stat.kernel_ticks = std::stoull(field);
  }
  return stat;
}

// The second number in statm is the resident size in pages: 2500 pages of 4096 bytes make
// 10,240,000 bytes. A process that cannot be read counts as 0.
std::uint64_t resident_bytes(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
  std::uint64_t size = 0, resident = 0;
  if (!(in >> size >> resident)) return 0;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::chrono::nanoseconds ticks(std::uint64_t count) {
  static const long per_second = ::sysconf(_SC_CLK_TCK);
  // At 100 ticks per second one tick is 10,000,000 ns, so 250 ticks give 2.5 seconds.
  return std::chrono::nanoseconds(count * (1'000'000'000 / static_cast<std::uint64_t>(per_second)));
}

// PYLARIX_EXE_PATH in another process's environment, when it has one.
std::optional<std::string> exe_setting_of(std::uint32_t pid) {
  // Entries in environ end with a zero byte, not a newline, hence the binary mode and the '\0'
  // delimiter.
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    // 17 is the length of "PYLARIX_EXE_PATH=". An entry with nothing after it is passed over, so
    // an empty setting counts as none, as it does for this process.
    if (entry.starts_with("PYLARIX_EXE_PATH=") && entry.size() > 17) return entry.substr(17);
  }
  return std::nullopt;
}

std::string windows_form(const std::string& linux_path) {
  std::string path = "Z:" + linux_path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string ns_text(std::chrono::nanoseconds value) { return std::to_string(value.count()); }

std::vector<SimulatedProcess> parse(const Records& records) {
  std::vector<SimulatedProcess> processes;
  for (const Record& r : records) {
    // The last two fields may be absent: with 8 the user is empty and the start 0, with 9 only the
    // start is 0. A number that does not parse drops that record alone and the rest are still
    // read.
    if ((r.size() < 8 || r.size() > 10) || r[0] != "process") continue;
    try {
      processes.push_back({static_cast<std::uint32_t>(std::stoul(r[1])), static_cast<std::uint32_t>(std::stoul(r[2])), r[3],
                           r[4], std::stoull(r[5]), std::chrono::nanoseconds(std::stoll(r[6])),
                           std::chrono::nanoseconds(std::stoll(r[7])), r.size() >= 9 ? r[8] : std::string(),
                           r.size() == 10 ? std::stoull(r[9]) : 0});
    } catch (const std::logic_error&) {
    }
  }
  return processes;
}

}  // namespace

std::string executable_path_from_environment() {
  const char* set = std::getenv("PYLARIX_EXE_PATH");
  return set && *set ? std::string(set) : std::string(default_executable_path);
}

// An unreadable state file counts as no scripted processes, so the real ones are still reported.
std::vector<SimulatedProcess> read_simulated_processes(const StateFolder& folder) {
  try {
    return parse(folder.read(file));
  } catch (const std::system_error&) {
    return {};
  }
}

HostProcesses::HostProcesses(StateFolder folder, std::string executable_path)
    : folder_(std::move(folder)), executable_path_(std::move(executable_path)) {}

std::uint32_t HostProcesses::current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<ProcessInfo> HostProcesses::process(std::uint32_t pid) {
  return lookup(pid, read_simulated_processes(folder_));
}

// Takes the records from the caller so that list can look up many ids against one reading.
std::optional<ProcessInfo> HostProcesses::lookup(std::uint32_t pid, const std::vector<SimulatedProcess>& simulated) {
  const SimulatedProcess* script = nullptr;
  for (const SimulatedProcess& s : simulated) {
    if (s.pid == pid) script = &s;
  }
  const std::optional<ProcStat> stat = pid < first_simulated_pid ? read_stat(pid) : std::nullopt;
  // A zombie (Z) or dead (X) process still has a /proc entry but counts as ended here.
  if (stat && stat->state != 'Z' && stat->state != 'X') {
    ProcessInfo info{pid, stat->parent, stat->comm, resident_bytes(pid), ticks(stat->user_ticks), ticks(stat->kernel_ticks)};
    // The name comes from the record first, then from this process's configured path, then from
    // the exe link. If none applies, the kernel's command name stays, which is cut to 15
    // characters.
    if (script) {
      info.name = script->name;
    } else if (pid == current_process_id()) {
      info.name = file_name_of(executable_path_);
    } else if (auto exe = link_target("/proc/" + std::to_string(pid) + "/exe")) {
      info.name = file_name_of(*exe);
    }
    return info;
  }
  // A record with a real id does not keep that process alive: once the process has ended, the
  // lookup answers nullopt.
  if (script && pid >= first_simulated_pid) {
    return ProcessInfo{pid, script->parent_pid, script->name, script->working_set_bytes, script->user_time, script->kernel_time};
  }
  return std::nullopt;
}

std::vector<ProcessInfo> HostProcesses::list() {
  const std::vector<SimulatedProcess> simulated = read_simulated_processes(folder_);
  std::vector<ProcessInfo> processes;
  std::error_code error;
  // If /proc cannot be opened, the error code makes this an empty range and only simulated
  // processes are listed.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<std::uint32_t>(std::stoul(name));
    if (pid >= first_simulated_pid) continue;
    // A process may end between the directory read and the lookup; it is then left out.
    if (auto info = lookup(pid, simulated)) processes.push_back(std::move(*info));
  }
  for (const SimulatedProcess& s : simulated) {
    // Records with real ids were already merged by lookup in the loop above; adding them here
    // would list those processes twice.
    if (s.pid < first_simulated_pid) continue;
    processes.push_back({s.pid, s.parent_pid, s.name, s.working_set_bytes, s.user_time, s.kernel_time});
  }
  return processes;
}

bool HostProcesses::is_running(std::uint32_t pid) { return process(pid).has_value(); }

Result<std::string> HostProcesses::executable_path() {
  if (auto code = folder_.take_fault("process.executable_path")) return windows_error(*code);
  return executable_path_;
}

Result<std::string> HostProcesses::image_path(std::uint32_t pid) {
  if (auto code = folder_.take_fault("process.image_path")) return windows_error(*code);
  for (const SimulatedProcess& s : read_simulated_processes(folder_)) {
    // A record for a real id answers only while that process runs; a simulated id runs as long as
    // its record exists.
    if (s.pid == pid && (pid >= first_simulated_pid || is_running(pid))) return s.image_path;
  }
  if (pid == current_process_id()) return executable_path_;
  if (!is_running(pid)) return windows_error(win::invalid_parameter);  // OpenProcess on an ended id
  const std::optional<std::string> exe = link_target("/proc/" + std::to_string(pid) + "/exe");
  if (!exe) return windows_error(win::access_denied);
  // Another process of this same executable has its own setting, so its environment is read.
  // Without one it reports the default, not the path configured for this process.
  if (exe == link_target("/proc/self/exe")) {
    return exe_setting_of(pid).value_or(std::string(default_executable_path));
  }
  return windows_form(*exe);
}

// Gives the real Linux path of the binary, where executable_path gives the configured Windows
// form. Both answer to the same fault name.
Result<std::filesystem::path> HostProcesses::executable_file() {
  if (auto code = folder_.take_fault("process.executable_path")) return windows_error(*code);
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return posix_error(error.value());
  return path;
}

Result<std::string> HostProcesses::user_sid(std::uint32_t pid) {
  if (auto code = folder_.take_fault("process.token")) return windows_error(*code);
  const std::vector<SimulatedProcess> simulated = read_simulated_processes(folder_);
  if (!lookup(pid, simulated)) return windows_error(win::invalid_parameter);
  for (const SimulatedProcess& s : simulated) {
    if (s.pid == pid && !s.user_sid.empty()) return s.user_sid;
  }
  // A simulated id has no /proc entry, so without a scripted SID it takes the user of this
  // process.
  const std::uint32_t real = pid < first_simulated_pid ? pid : current_process_id();
  std::ifstream in("/proc/" + std::to_string(real) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream ids(line.substr(4));
    // The line lists the real uid first and the effective one second: "Uid: 1000 0" gives
    // "S-1-22-1-0".
    std::uint64_t real_uid = 0, effective_uid = 0;
    if (ids >> real_uid >> effective_uid) return "S-1-22-1-" + std::to_string(effective_uid);
  }
  return windows_error(win::access_denied);
}

Result<void> HostProcesses::random_bytes(std::span<std::uint8_t> out) {
  if (auto code = folder_.take_fault("random.bytes")) return posix_error(*code);
  std::size_t done = 0;
  // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
  // goes on from what is already filled. An empty span succeeds without a call.
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return posix_error(errno);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::uint32_t HostProcesses::add_simulated(SimulatedProcess process) {
  if (process.name.empty()) process.name = file_name_of(process.image_path);
  folder_.update(file, [&](Records& records) {
    if (process.pid == 0) {
      // The next id is one above the highest in use: with 0x40000000 and 0x40000005 recorded it is
      // 0x40000006. Records with real ids lie below the start value and do not count.
      std::uint32_t next = first_simulated_pid;
      for (const SimulatedProcess& s : parse(records)) next = std::max(next, s.pid + 1);
      process.pid = next;
    }
    // Adding under an id already recorded replaces that record.
    std::erase_if(records, [&](const Record& r) { return r.size() > 1 && r[1] == std::to_string(process.pid); });
    // Nanoseconds since the epoch. The new start time is what makes a handle opened on the earlier
    // process of this id see it as ended. A start the caller supplies is kept.
    if (process.started == 0) {
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      process.started = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
    }
    // The field order must match what parse reads.
    records.push_back({"process", std::to_string(process.pid), std::to_string(process.parent_pid), process.name,
                       process.image_path, std::to_string(process.working_set_bytes), ns_text(process.user_time),
                       ns_text(process.kernel_time), process.user_sid, std::to_string(process.started)});
    return true;
  });
  return process.pid;
}

void HostProcesses::remove_simulated(std::uint32_t pid) {
  folder_.update(file, [&](Records& records) {
    // Answers false when no record had the id, so the file is not rewritten for nothing.
    return std::erase_if(records, [&](const Record& r) { return r.size() > 1 && r[1] == std::to_string(pid); }) > 0;
  });
}

}  // namespace platform::host
