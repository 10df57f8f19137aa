/*
 * Runs powercfg.exe as a child process, picks plan GUIDs out of what it prints, and uses them to
 * switch to a fast plan and back. switch_power_plan and restore_power_plan share two marks in
 * OptimizerData: saved_scheme_guid says in memory that the boost's own plan is in force, and the
 * record says the same on disk. The record is written before a switch and its flag cleared after
 * the way back, and memory takes over a changed record only once it is written.
 */
#include "modules/optimizer/power_plans.h"

#include <array>
#include <thread>

#include "modules/optimizer/settings.h"
#include "core/unicode/unicode.h"

namespace optimizer {

namespace {

using namespace std::chrono_literals;

constexpr auto kPollStep = 5ms;

struct KnownPlan {
  std::string_view guid;
  std::string_view name;
};
// The GUIDs here must be lower case, since plan_name lowers its argument and then compares
// exactly.
constexpr std::array<KnownPlan, 4> kKnownPlans = {{{kUltimateGuid, "Максимальная произв."},
                                                   {kHighPerformanceGuid, "Высокая произв."},
                                                   {kBalancedGuid, kBalancedName},
                                                   {kPowerSaverGuid, "Экономия энергии"}}};

bool guid_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

// The length is tested first, which keeps the four indexes in range. Groups of 8, 4, 4, 4 and 12
// with four hyphens make 36; a run with one more hex digit attached is refused.
bool is_guid(std::string_view run) {
  return run.size() == 36 && run[8] == '-' && run[13] == '-' && run[18] == '-' && run[23] == '-';
}

std::optional<std::string> read_all(platform::ReadPipe& pipe) {
  std::string bytes;
  std::array<std::uint8_t, 4096> buffer;
  while (true) {
    auto n = pipe.read(buffer);
    if (!n) return std::nullopt;
    if (*n == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

void set_active(platform::Platform& system, const std::string& guid) { (void)run_powercfg(system, {"/setactive", guid}); }

}  // namespace

std::optional<std::string> run_powercfg(platform::Platform& system, const std::vector<std::string>& arguments) {
  // By full path: a powercfg.exe in the program's or the current folder is never run.
  auto program = system.children.open_program(system.system_info.system_directory() / "powercfg.exe");
  if (!program) return std::nullopt;
  platform::ChildOptions options;
  options.pipe_error = false;
  // The limit is kept on the program's clock, so that a test can let it pass. It is set before the
  // start: a clock moved on once the child is seen running then always reaches it.
  const auto deadline = system.clock.now() + kPowercfgTimeLimit;
  auto started = system.children.start(**program, arguments, options);
  if (!started) return std::nullopt;
  platform::Child& child = **started;
  while (true) {
    auto ended = child.try_wait();
    // A failed query of the child's state leaves the loop as a timeout does, so the child is
    // killed and waited for.
    if (!ended) break;
    if (*ended) {
      if (**ended != 0) return std::nullopt;
      auto pipe = child.take_stdout();
      if (!pipe) return std::nullopt;
      auto output = read_all(*pipe);
      if (!output) return std::nullopt;
      return unicode::lossy_utf8(*output);
    }
    // The deadline is tested after the exit, so a child that has already ended is accepted even
    // when the limit has passed.
    if (system.clock.now() >= deadline) break;
    std::this_thread::sleep_for(kPollStep);
  }
  (void)child.kill();
  (void)child.wait();
  return std::nullopt;
}

std::optional<std::string> find_scheme_guid(std::string_view output) {
  std::size_t i = 0;
  while (i < output.size()) {
    if (!guid_byte(output[i])) {
      ++i;
      continue;
    }
    // In "Power Scheme GUID: 381b4222-…" the letters e, c and D form short runs that are passed
    // over, and the 36-character run is the first to match. The words around the GUID, and their
    // language, therefore do not matter.
    std::size_t end = i;
    while (end < output.size() && guid_byte(output[end])) ++end;
    const std::string_view run = output.substr(i, end - i);
    if (is_guid(run)) return unicode::ascii_lower(run);
    i = end;
  }
  return std::nullopt;
}

std::optional<std::string> active_scheme_guid(platform::Platform& system) {
  auto output = run_powercfg(system, {"/getactivescheme"});
  if (!output) return std::nullopt;
  return find_scheme_guid(*output);
}

std::string plan_name(std::string_view guid) {
  if (guid.empty()) return std::string(kUnknownPlanName);
  const std::string lower = unicode::ascii_lower(guid);
  for (const KnownPlan& plan : kKnownPlans) {
    if (plan.guid == lower) return std::string(plan.name);
  }
  return "План " + std::string(unicode::first_characters(lower, 8)) + "…";
}

void switch_power_plan(OptimizerData& data, platform::Platform& system) {
  if (!data.config.high_performance_power) {
    restore_power_plan(data, system);
    return;
  }
  // A saved plan means the switch is done. Going on would take the boost's own plan for the one
  // that was active before, and would run powercfg on each repeated call.
  if (data.saved_scheme_guid) return;
  if (auto active = active_scheme_guid(system)) {
    if (*active == kUltimateGuid || *active == kHighPerformanceGuid) {
      // A fast plan at the boost's start is recorded too, so that what was there is known.
      if (!data.record.plan_before) {
        BoostRecord record = data.record;
        record.plan_before = *active;
        record.plan_switched = false;
        if (write_boost_record(system, record)) data.record = std::move(record);
      }
    } else {
      // A failed listing becomes an empty text, so no target is found and the plan stays.
      const std::string listed = unicode::ascii_lower(run_powercfg(system, {"/list"}).value_or(std::string()));
      std::optional<std::string_view> target;
      if (listed.find(kUltimateGuid) != std::string::npos) {
        target = kUltimateGuid;
      } else if (listed.find(kHighPerformanceGuid) != std::string::npos) {
        target = kHighPerformanceGuid;
      }
      if (target) {
        // The plan to come back to is on disk before the switch; without it there is no switch.
        BoostRecord record = data.record;
        record.plan_before = *active;
        record.plan_switched = true;
        if (write_boost_record(system, record)) {
          data.record = std::move(record);
          if (run_powercfg(system, {"/setactive", std::string(*target)})) {
            data.saved_scheme_guid = *active;
            data.active_power_plan = plan_name(*target);
            return;
          }
          // The switch failed, so the flag written ahead of it is taken back; plan_before stays.
          record = data.record;
          record.plan_switched = false;
          if (write_boost_record(system, record)) data.record = std::move(record);
        }
      }
    }
  }
  // Reached when no switch was made: the name is read afresh, and a failed query keeps the old
  // one.
  if (auto now = active_scheme_guid(system)) data.active_power_plan = plan_name(*now);
}

void restore_power_plan(OptimizerData& data, platform::Platform& system) {
  // Taken out before powercfg runs, so a second call finds nothing and returns.
  std::optional<std::string> saved = std::exchange(data.saved_scheme_guid, std::nullopt);
  if (!saved) return;
  set_active(system, *saved);
  data.active_power_plan = plan_name(*saved);
  if (data.record.plan_switched) {
    BoostRecord record = data.record;
    record.plan_switched = false;
    if (write_boost_record(system, record)) data.record = std::move(record);
  }
}

}  // namespace optimizer
