/*
 * Rebuilds the process table on each refresh and derives CPU use from two measurements: one keeps
 * every pid's processor time and the moment in cpu_times_ and measured_at_, and the next divides
 * the difference by the time between. A refresh without CPU use leaves that pair untouched.
 */
#include "modules/optimizer/process_list.h"

#include "core/unicode/unicode.h"

namespace optimizer {

void ProcessList::refresh_processes(platform::Processes& processes, platform::Clock& clock, bool with_cpu) {
  std::vector<platform::ProcessInfo> running = processes.list();
  const auto now = clock.now();
  std::unordered_map<std::uint32_t, std::chrono::nanoseconds> times;
  double elapsed_ns = 0;
  if (with_cpu && measured_at_) elapsed_ns = static_cast<double>(std::chrono::nanoseconds(now - *measured_at_).count());
  processes_.clear();
  processes_.reserve(running.size());
  for (platform::ProcessInfo& info : running) {
    ListedProcess listed;
    listed.pid = info.pid;
    listed.name = unicode::lossy_utf8(info.name);
    listed.working_set_bytes = info.working_set_bytes;
    if (with_cpu) {
      const auto used = info.user_time + info.kernel_time;
      times.emplace(info.pid, used);
      auto before = cpu_times_.find(info.pid);
      // A new pid has no earlier time, and a smaller time means the pid now belongs to another
      // process; both stay at 0. With 160 ms between refreshes, 80 ms used gives 50, and two busy
      // threads using 320 ms give 200.
      if (elapsed_ns > 0 && before != cpu_times_.end() && used >= before->second) {
        listed.cpu_percent = static_cast<float>(static_cast<double>((used - before->second).count()) / elapsed_ns * 100.0);
      }
    }
    processes_.push_back(std::move(listed));
  }
  if (with_cpu) {
    cpu_times_ = std::move(times);
    measured_at_ = now;
  }
}

void ProcessList::refresh_memory(platform::SystemInfo& system_info) {
  auto status = system_info.memory_status();
  memory_ = status ? *status : platform::MemoryStatus{};
}

void ProcessList::assign(std::vector<ListedProcess> processes, platform::MemoryStatus memory) {
  processes_ = std::move(processes);
  memory_ = memory;
}

}  // namespace optimizer
