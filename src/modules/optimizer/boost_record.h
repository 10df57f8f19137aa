#pragma once
// What a boost changed, kept on disk before each change ("optimizer-boost.json" in the data
// folder), so that a program killed during a boost leaves enough behind to put everything back
// at its next start.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "shell/result.h"

namespace optimizer {

inline constexpr std::string_view kBoostRecordFileName = "optimizer-boost.json";

// One process the boost lowers, as it was before.
struct LoweredProcess {
  std::uint32_t pid = 0;
  std::uint64_t started = 0;  // creation time: a later process with the same id is not this one
  std::string image_path;
  std::uint32_t priority_class = 0;  // before the boost (the normal class when it could not be read)
  std::uint32_t boost_class = 0;     // the class the boost leaves it at
  bool efficiency_mode = false;      // before the boost
  friend bool operator==(const LoweredProcess&, const LoweredProcess&) = default;
};

struct BoostRecord {
  std::vector<LoweredProcess> processes;
  // The plan that was active when the boost began, or before its switch; with `plan_switched`,
  // the boost may have made another one active.
  std::optional<std::string> plan_before;
  bool plan_switched = false;
  bool empty() const { return processes.empty() && !plan_before; }
  friend bool operator==(const BoostRecord&, const BoostRecord&) = default;
};

std::string serialize_boost_record(const BoostRecord& record);
// Nothing for text that is not a whole record.
std::optional<BoostRecord> parse_boost_record(std::string_view text);

// The record replaced whole (atomic_write_settings); an empty one removes the file.
shell::Result<void> write_boost_record(platform::Platform& system, const BoostRecord& record);
// The record a previous run left, if any (an unreadable one counts as none).
std::optional<BoostRecord> read_boost_record();

// What the restore of one recorded process did.
enum class ProcessRestore { restored, ended, changed_since };
// The process put back to its recorded class and efficiency mode, unless it ended (or its id
// now names another process) or its priority was changed since by someone else.
ProcessRestore restore_lowered_process(platform::ProcessControl& control, const LoweredProcess& process);

}  // namespace optimizer
