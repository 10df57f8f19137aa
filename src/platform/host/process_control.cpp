/*
 * Answers handle requests about a process from records in the state folder rather than acting on
 * the process itself. Opening resolves a process id to an id and start time, and the handle
 * carries that pair for as long as it lives. Setting the class or efficiency mode and trimming
 * first take a scripted fault, then check the access rights, then rewrite the record in one
 * update. The scripting functions at the end edit the same records, so an open handle sees their
 * changes at its next call.
 */
#include "platform/host/process_control.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "platform/host/processes.h"

namespace platform::host {
namespace {

constexpr std::string_view kFile = "process-control";

// A process as the simulation tells it apart: its id and when it started.
struct Identity {
  std::uint32_t pid = 0;
  std::uint64_t start = 0;
};

// The start time comes from the scripted record for simulated ids and from process_start_time for
// real ones. Id 0, a process that does not run and an unknown start time all give nullopt, so
// callers have one case to handle.
std::optional<Identity> identity_of(const StateFolder& folder, std::uint32_t pid) {
  if (pid == 0 || !HostProcesses(folder).process(pid)) return std::nullopt;
  if (pid >= first_simulated_pid) {
    for (const SimulatedProcess& s : read_simulated_processes(folder)) {
      if (s.pid == pid) return Identity{pid, s.started};
    }
    return std::nullopt;
  }
  const auto start = process_start_time(pid);
  if (!start) return std::nullopt;
  return Identity{pid, *start};
}

// "process", pid, start, class, efficiency, trims, trim frees
bool is_record_of(const Record& r, const Identity& who) {
  // Id and start are compared as text, so they must be written with std::to_string, as change_of
  // does. For process 1234 started at 900, a record with 1234 and 500 does not match, and the
  // process reads as the defaults.
  return r.size() == 7 && r[0] == "process" && r[1] == std::to_string(who.pid) && r[2] == std::to_string(who.start);
}

// Indexes the fields unchecked, so call it only on a record is_record_of accepted. The conversions
// throw kinds of logic_error, which end the reading there: fields "32", "1", "x", "4096" give
// class 32 and efficiency on, while trims and trim_frees keep their default 0.
ControlledProcess parse(const Record& r) {
  ControlledProcess p;
  try {
    p.priority_class = static_cast<std::uint32_t>(std::stoul(r[3]));
    p.efficiency_mode = r[4] == "1";
    p.trims = std::stoull(r[5]);
    p.trim_frees = std::stoull(r[6]);
  } catch (const std::logic_error&) {
  }
  return p;
}

// Answers the defaults when nothing was recorded for this process. A failure to read the file
// reaches the caller as std::system_error.
ControlledProcess read_of(const StateFolder& folder, const Identity& who) {
  for (const Record& r : folder.read(kFile)) {
    if (is_record_of(r, who)) return parse(r);
  }
  return {};
}

void change_of(const StateFolder& folder, const Identity& who, const std::function<void(ControlledProcess&)>& edit) {
  folder.update(kFile, [&](Records& records) {
    // Records of processes that have ended go with the next change.
    ControlledProcess p;
    // The present values are taken from the records being updated, so an edit of one field carries
    // the other three over.
    for (const Record& r : records) {
      if (is_record_of(r, who)) p = parse(r);
    }
    // Matches on the id alone, after the values were copied into p. That also drops a record left
    // by an earlier process with this id, so one record per id remains.
    std::erase_if(records, [&](const Record& r) { return r.size() > 1 && r[1] == std::to_string(who.pid); });
    edit(p);
    // The order and the count of seven fields must agree with is_record_of and parse.
    records.push_back({"process", std::to_string(who.pid), std::to_string(who.start), std::to_string(p.priority_class),
                       p.efficiency_mode ? "1" : "0", std::to_string(p.trims), std::to_string(p.trim_frees)});
    return true;
  });
}

// The fault for one process goes first: for id 1234, "process.open:1234" is tried before
// "process.open", which stays untouched when the first one answers.
std::optional<std::int32_t> fault_for(const StateFolder& folder, std::string_view call, std::uint32_t pid) {
  if (auto code = folder.take_fault(std::string(call) + ":" + std::to_string(pid))) return code;
  return folder.take_fault(call);
}

bool valid_class(std::uint32_t value) {
  using namespace priority_class;
  return value == idle || value == below_normal || value == normal || value == above_normal || value == high ||
         value == realtime;
}

class HostProcessHandle final : public ProcessHandle {
 public:
  HostProcessHandle(StateFolder folder, Identity who, std::uint32_t access)
      : folder_(std::move(folder)), who_(who), access_(access) {}

  // The result is a bare number, so a missing right, a scripted fault, an ended process and an
  // unreadable state file all come out as 0. The right is checked first, so a handle without it
  // does not take the fault.
  std::uint32_t priority_class() override {
    if (!may_query()) return 0;
    if (fault_for(folder_, "process.priority_class", who_.pid)) return 0;
    try {
      if (!still_running()) return 0;
      return read_of(folder_, who_).priority_class;
    } catch (const std::system_error&) {
      return 0;
    }
  }

  Result<void> set_priority_class(std::uint32_t value) override {
    if (auto code = fault_for(folder_, "process.set_priority", who_.pid)) return windows_error(*code);
    // The right is checked before the value, so a handle lacking it gets access_denied even for an
    // invalid class.
    if (!(access_ & process_access::set_information)) return windows_error(win::access_denied);
    if (!valid_class(value)) return windows_error(win::invalid_parameter);
    return change([&](ControlledProcess& p) { p.priority_class = value; });
  }

  Result<void> set_power_throttling(const PowerThrottlingState& state) override {
    if (auto code = fault_for(folder_, "process.power_throttling", who_.pid)) return windows_error(*code);
    if (!(access_ & process_access::set_information)) return windows_error(win::access_denied);
    if (state.version != PowerThrottlingState::current_version) return windows_error(win::invalid_parameter);
    const bool controlled = state.control_mask & PowerThrottlingState::execution_speed;
    // Efficiency mode is on only when the execution-speed bit is set in both masks. With the bit
    // in state_mask alone it is switched off, just as when both are clear.
    const bool on = controlled && (state.state_mask & PowerThrottlingState::execution_speed);
    return change([&](ControlledProcess& p) { p.efficiency_mode = on; });
  }

  Result<MemoryCounters> memory_counters() override {
    if (auto code = fault_for(folder_, "process.memory_counters", who_.pid)) return windows_error(*code);
    if (!may_query()) return windows_error(win::access_denied);
    auto info = HostProcesses(folder_).process(who_.pid);
    if (!info) return windows_error(win::access_denied);
    // A working set of 100 with 30 freed leaves 70. The working set may since have shrunk below
    // freed_, and the min then gives 0 where the unsigned subtraction would wrap around.
    const std::uint64_t left = info->working_set_bytes - std::min(info->working_set_bytes, freed_);
    return MemoryCounters{left, info->working_set_bytes};
  }

  Result<void> empty_working_set() override {
    if (auto code = fault_for(folder_, "process.trim", who_.pid)) return windows_error(*code);
    if (!may_query() || !(access_ & process_access::set_quota)) return windows_error(win::access_denied);
    auto info = HostProcesses(folder_).process(who_.pid);
    if (!info) return windows_error(win::access_denied);
    std::uint64_t frees = 0;
    // Counts the trim and fetches the scripted size in the same update. If that fails, freed_
    // stays as it was.
    auto changed = change([&](ControlledProcess& p) {
      ++p.trims;
      frees = p.trim_frees;
    });
    if (!changed) return changed;
    const std::uint64_t left = info->working_set_bytes - std::min(info->working_set_bytes, freed_);
    // A trim frees no more than is left. With a working set of 100 and 60 per trim, the first adds
    // 60, the second 40 and the third nothing.
    freed_ += std::min(frees, left);
    return {};
  }

  Result<std::uint64_t> creation_time() override {
    if (auto code = fault_for(folder_, "process.times", who_.pid)) return windows_error(*code);
    if (!may_query()) return windows_error(win::access_denied);
    return who_.start;
  }

  // Unlike priority_class, this can report why it failed, so a state file error comes back as a
  // Windows code.
  Result<bool> efficiency_mode() override {
    if (!may_query()) return windows_error(win::access_denied);
    try {
      if (!still_running()) return windows_error(win::access_denied);
      return read_of(folder_, who_).efficiency_mode;
    } catch (const std::system_error& failure) {
      return windows_error(windows_code_from_errno(failure.code().value()));
    }
  }

  Result<std::string> image_path() override {
    if (!may_query()) return windows_error(win::access_denied);
    if (!still_running()) return windows_error(win::access_denied);
    return HostProcesses(folder_).image_path(who_.pid);
  }

 private:
  bool may_query() const {
    return access_ & (process_access::query_information | process_access::query_limited_information);
  }
  // Looks the id up again on each call. An id now used by another process has a different start
  // time and counts as ended for this handle.
  bool still_running() const {
    auto now = identity_of(folder_, who_.pid);
    return now && now->start == who_.start;
  }
  // Shared path of the calls that write. It refuses an ended process before touching the file and
  // turns a state file failure into an error result, so std::system_error does not escape from
  // them.
  Result<void> change(const std::function<void(ControlledProcess&)>& edit) {
    try {
      if (!still_running()) return windows_error(win::access_denied);
      change_of(folder_, who_, edit);
      return {};
    } catch (const std::system_error& failure) {
      return windows_error(windows_code_from_errno(failure.code().value()));
    }
  }

  StateFolder folder_;
  Identity who_;
  std::uint32_t access_;
  // Belongs to this handle alone: a second handle to the same process starts at 0, although the
  // trim count in the record is shared.
  std::uint64_t freed_ = 0;
};

}  // namespace

// The requested access is only stored here; each handle method checks the bits it needs. An id
// that does not run, 0 included, gives invalid_parameter.
Result<std::unique_ptr<ProcessHandle>> HostProcessControl::open(std::uint32_t pid, std::uint32_t access) {
  if (auto code = fault_for(folder_, "process.open", pid)) return windows_error(*code);
  auto who = identity_of(folder_, pid);
  if (!who) return windows_error(win::invalid_parameter);
  return std::unique_ptr<ProcessHandle>(std::make_unique<HostProcessHandle>(folder_, *who, access));
}

ControlledProcess HostProcessControl::read(const StateFolder& folder, std::uint32_t pid) {
  auto who = identity_of(folder, pid);
  if (!who) return {};
  return read_of(folder, *who);
}

// Does nothing when the process does not run. No fault, access right or valid_class check applies
// here, and a state file failure is thrown rather than returned.
void HostProcessControl::set_priority_class(const StateFolder& folder, std::uint32_t pid, std::uint32_t value) {
  if (auto who = identity_of(folder, pid)) change_of(folder, *who, [&](ControlledProcess& p) { p.priority_class = value; });
}

void HostProcessControl::set_efficiency_mode(const StateFolder& folder, std::uint32_t pid, bool on) {
  if (auto who = identity_of(folder, pid)) change_of(folder, *who, [&](ControlledProcess& p) { p.efficiency_mode = on; });
}

// Takes effect at the next trim, which reads the size from the record; what a handle has already
// freed stays.
void HostProcessControl::set_trim_frees(const StateFolder& folder, std::uint32_t pid, std::uint64_t bytes) {
  if (auto who = identity_of(folder, pid)) change_of(folder, *who, [&](ControlledProcess& p) { p.trim_frees = bytes; });
}

}  // namespace platform::host
