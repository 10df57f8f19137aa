/*
 * Keeps what a boost changed as a JSON file and undoes the change for one process at a time.
 * Writing goes through serialize_boost_record and replaces the file, or removes it when nothing is
 * left to restore; reading goes through parse_boost_record, which accepts a record whole or not at
 * all. restore_lowered_process works from one entry and first checks that the id still names the
 * same process and that its class is one the boost knows.
 */
#include "modules/optimizer/boost_record.h"

#include <system_error>

#include "core/data_files/data_files.h"
#include "core/json/json.h"

namespace optimizer {
namespace {

using shell::failure;

constexpr std::uint32_t kRestoreAccess = platform::process_access::query_information |
                                         platform::process_access::set_information;

std::optional<std::uint64_t> unsigned_of(const json::Value* value) {
  if (!value || !value->as_unsigned()) return std::nullopt;
  return *value->as_unsigned();
}

// A larger number is refused, not cut down: 4294967300 would become 4 and name a different
// process.
std::optional<std::uint32_t> u32_of(const json::Value* value) {
  auto n = unsigned_of(value);
  if (!n || *n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

}  // namespace

// The keys must match those parse_boost_record looks up. planBefore is left out when there is no
// saved plan, and its absence reads back as none.
std::string serialize_boost_record(const BoostRecord& record) {
  json::Array processes;
  for (const LoweredProcess& p : record.processes) {
    processes.push_back(json::Object{{"pid", json::Value(p.pid)},
                                     {"started", json::Value(p.started)},
                                     {"imagePath", json::Value(p.image_path)},
                                     {"priorityClass", json::Value(p.priority_class)},
                                     {"boostClass", json::Value(p.boost_class)},
                                     {"efficiencyMode", json::Value(p.efficiency_mode)}});
  }
  json::Object object{{"processes", json::Value(std::move(processes))},
                      {"planSwitched", json::Value(record.plan_switched)}};
  if (record.plan_before) object.emplace("planBefore", json::Value(*record.plan_before));
  return json::write_indented(json::Value(std::move(object)));
}

std::optional<BoostRecord> parse_boost_record(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  BoostRecord record;
  const json::Value* processes = value->find("processes");
  if (!processes || !processes->as_array()) return std::nullopt;
  for (const json::Value& entry : *processes->as_array()) {
    LoweredProcess p;
    const auto pid = u32_of(entry.find("pid"));
    const auto started = unsigned_of(entry.find("started"));
    const json::Value* image = entry.find("imagePath");
    const auto before = u32_of(entry.find("priorityClass"));
    const auto boost = u32_of(entry.find("boostClass"));
    const json::Value* efficiency = entry.find("efficiencyMode");
    // One bad entry rejects the whole record, so a caller never gets part of a list.
    if (!pid || !started || !image || !image->as_string() || !before || !boost || !efficiency || !efficiency->as_bool()) {
      return std::nullopt;
    }
    p.pid = *pid;
    p.started = *started;
    p.image_path = *image->as_string();
    p.priority_class = *before;
    p.boost_class = *boost;
    p.efficiency_mode = *efficiency->as_bool();
    record.processes.push_back(std::move(p));
  }
  // Required, unlike planBefore, which may be absent but must be a string when present.
  const json::Value* switched = value->find("planSwitched");
  if (!switched || !switched->as_bool()) return std::nullopt;
  record.plan_switched = *switched->as_bool();
  if (const json::Value* plan = value->find("planBefore")) {
    if (!plan->as_string()) return std::nullopt;
    record.plan_before = *plan->as_string();
  }
  return record;
}

shell::Result<void> write_boost_record(platform::Platform& system, const BoostRecord& record) {
  auto path = data_files::app_data_file(kBoostRecordFileName);
  if (!path) return failure(path.error());
  // Emptiness looks at the processes and plan_before only; plan_switched alone does not keep the
  // file.
  if (record.empty()) {
    std::error_code error;
    // This overload returns false instead of throwing, and with no file to remove the call has
    // already succeeded.
    if (!std::filesystem::exists(*path, error)) return {};
    if (auto removed = system.files.remove_file(*path); !removed) return failure(removed.error());
    return {};
  }
  auto written = data_files::atomic_write_settings(system.files, system.processes, *path, serialize_boost_record(record));
  if (!written) return failure(written.error());
  return {};
}

std::optional<BoostRecord> read_boost_record() {
  auto path = data_files::app_data_file(kBoostRecordFileName);
  if (!path) return std::nullopt;
  auto text = data_files::read_whole_file(*path);
  if (!text) return std::nullopt;
  return parse_boost_record(*text);
}

// Can be repeated: a process already back at its recorded class passes the checks and is set to
// the same values again.
ProcessRestore restore_lowered_process(platform::ProcessControl& control, const LoweredProcess& process) {
  auto opened = control.open(process.pid, kRestoreAccess);
  // A process that cannot be opened is reported as ended too.
  if (!opened) return ProcessRestore::ended;
  platform::ProcessHandle& handle = **opened;
  auto started = handle.creation_time();
  // Ids are reused, so the creation time decides whether this is the recorded process.
  if (!started || *started != process.started) return ProcessRestore::ended;
  // The path is compared only when both sides have one; an empty recorded path means it could not
  // be read before the lowering.
  if (auto image = handle.image_path(); image && !process.image_path.empty() && *image != process.image_path) {
    return ProcessRestore::ended;
  }
  const std::uint32_t now = handle.priority_class();
  // Recorded normal and lowered to below_normal, a process now at high matches neither, so someone
  // else chose that class and it stays, efficiency mode included. An unreadable class (0) does not
  // stop the restore.
  if (now != 0 && now != process.priority_class && now != process.boost_class) return ProcessRestore::changed_since;
  (void)handle.set_priority_class(process.priority_class);
  // Written even when the class already matches, since the boost turns efficiency mode on for
  // processes whose class it left alone.
  platform::PowerThrottlingState state;
  state.control_mask = platform::PowerThrottlingState::execution_speed;
  state.state_mask = process.efficiency_mode ? platform::PowerThrottlingState::execution_speed : 0;
  (void)handle.set_power_throttling(state);
  return ProcessRestore::restored;
}

}  // namespace optimizer
