// The boost's record on disk: written before anything is lowered or switched, kept in step with
// the boost, removed when everything is back, and what a killed program's record still holds put
// back at the next start.
#include <gtest/gtest.h>

#include "core/data_files/data_files.h"
#include "modules/optimizer/boost_record.h"
#include "modules/optimizer/fixture.h"
#include "modules/optimizer/power_plans.h"

namespace optimizer_test {
namespace {

using namespace optimizer;
using platform::priority_class::above_normal;
using platform::priority_class::below_normal;
using platform::priority_class::high;
using platform::priority_class::idle;
using platform::priority_class::normal;

// Drives boost_step over a simulated system and compares three views of the same boost: the state
// in memory, the processes and power plan as the system holds them, and the record file in the
// data folder. The kill is played by start_again, which drops everything in memory but the config
// and lets recover_boost_record work from the file alone. Faults set on the simulated system show
// what happens when the record cannot be written or a class cannot be read. The plans have to be
// scripted before the first step, so the constructor does it.
struct Recorded : Simulated {
  Recorded() {
    data.config.high_performance_power = true;
    data.config.trim_ram = false;
    data.config.watched_games = {"game.exe"};
    data.config.throttle_apps = {"chrome.exe", "discord.exe", "spotify.exe"};
    system_programs::powercfg_plans(folder(), system_programs::default_power_plans(), std::string(kBalancedGuid));
  }
  void step() { boost_step(data, system, list(), false); }
  std::filesystem::path record_path() const { return data_folder / kBoostRecordFileName; }
  // A missing file and a text that does not parse both give nullopt, so a case that needs the file
  // gone checks the path itself.
  std::optional<BoostRecord> on_disk() const {
    auto text = data_files::read_whole_file(record_path());
    if (!text) return std::nullopt;
    return parse_boost_record(*text);
  }
  // What the next start finds after a kill: the record, and nothing in memory.
  void start_again() {
    OptimizerData fresh;
    fresh.config = data.config;
    // Recovery fills the fresh state before it replaces the old one, so the old throttled map and
    // saved plan cannot help it.
    recover_boost_record(fresh, system);
    data = std::move(fresh);
  }
  std::string plan() const { return system_programs::powercfg_active(folder()); }
  OptimizerData data;
};

TEST(BoostRecordText, ReadBackAndRefusedWhenIncomplete) {
  BoostRecord record;
  // The start time is far above 4294967295 and would not survive a 32-bit number; the backslashes
  // need escaping in the text. The second entry covers an empty path.
  record.processes = {{0x40000001, 1234567890123ull, "C:\\Programs\\chrome.exe", high, below_normal, true},
                      {17, 5, "", normal, normal, false}};
  record.plan_before = std::string(kBalancedGuid);
  record.plan_switched = true;
  EXPECT_EQ(parse_boost_record(serialize_boost_record(record)), record);
  EXPECT_EQ(parse_boost_record(serialize_boost_record(BoostRecord{})), BoostRecord{});
  // One missing or mistyped part refuses the whole record: the process without its other fields is
  // not skipped, and a plan given as a number is not taken as absent, although a record without a
  // plan is valid.
  for (std::string_view bad : {"", "[]", R"({"processes":[]})", R"({"planSwitched":false})",
                               R"({"processes":[{"pid":1}],"planSwitched":false})",
                               R"({"processes":[],"planSwitched":false,"planBefore":5})"}) {
    EXPECT_EQ(parse_boost_record(bad), std::nullopt) << bad;
  }
}

TEST(BoostRecord, WrittenBeforeTheChangeAndRemovedWhenAllIsBack) {
  Recorded t;
  const std::uint32_t chrome = t.add("chrome.exe");
  const std::uint32_t discord = t.add("discord.exe");
  // Both start from unusual values, so putting back plain defaults or mixing up the two entries
  // would show.
  platform::host::HostProcessControl::set_priority_class(t.folder(), chrome, high);
  platform::host::HostProcessControl::set_efficiency_mode(t.folder(), discord, true);

  // Without the record nothing is changed, and the step tries again later.
  t.state.fail_call("file.rename", EIO);
  t.data.manual_boost = true;
  t.step();
  // An active boost does not mean that anything was lowered: the flag goes up although the
  // throttled map stays empty.
  EXPECT_TRUE(t.data.boost_active);
  EXPECT_TRUE(t.data.throttled.empty());
  EXPECT_EQ(t.control(chrome).priority_class, high);
  EXPECT_EQ(t.plan(), kBalancedGuid) << "no switch without the record";
  EXPECT_FALSE(t.data.saved_scheme_guid);
  EXPECT_FALSE(std::filesystem::exists(t.record_path()));

  t.state.clear_faults();
  // The boost is already active here, so throttling and the plan switch are not tied to the moment
  // it begins; a later step catches up.
  t.step();
  EXPECT_EQ(t.control(chrome).priority_class, below_normal);
  EXPECT_EQ(t.plan(), kHighPerformanceGuid);
  auto record = t.on_disk();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->plan_before, std::string(kBalancedGuid));
  EXPECT_TRUE(record->plan_switched);
  ASSERT_EQ(record->processes.size(), 2u);
  // Entries are matched by id, so the test does not depend on their order in the record.
  for (const LoweredProcess& p : record->processes) {
    EXPECT_EQ(p.image_path, p.pid == chrome ? "C:\\Programs\\chrome.exe" : "C:\\Programs\\discord.exe");
    EXPECT_EQ(p.priority_class, p.pid == chrome ? high : normal);
    // The class the boost set is kept beside the earlier one: at the next start a different
    // current class shows that someone changed it since.
    EXPECT_EQ(p.boost_class, below_normal);
    EXPECT_EQ(p.efficiency_mode, p.pid == discord) << "as it was before";
    // The start time tells this process from a later one under the same id.
    EXPECT_NE(p.started, 0u);
  }

  // An ended process leaves the record at the next step.
  t.state.remove_process(discord);
  t.step();
  ASSERT_EQ(t.on_disk()->processes.size(), 1u);
  EXPECT_EQ(t.on_disk()->processes[0].pid, chrome);

  t.data.manual_boost = false;
  t.step();
  EXPECT_FALSE(t.data.boost_active);
  EXPECT_EQ(t.control(chrome).priority_class, high);
  EXPECT_FALSE(t.control(chrome).efficiency_mode);
  EXPECT_EQ(t.plan(), kBalancedGuid);
  EXPECT_FALSE(std::filesystem::exists(t.record_path()));
}

TEST(BoostRecord, TheNextStartPutsBackWhatAKilledBoostLeft) {
  Recorded t;
  const std::uint32_t chrome = t.add("chrome.exe");
  const std::uint32_t discord = t.add("discord.exe");
  const std::uint32_t spotify = t.add("spotify.exe");
  const std::uint32_t ended = t.add("chrome.exe");
  // Not the normal class, so a recovery that resets everything to normal would fail below.
  platform::host::HostProcessControl::set_priority_class(t.folder(), chrome, above_normal);
  platform::host::HostProcessControl::set_efficiency_mode(t.folder(), spotify, true);
  t.data.manual_boost = true;
  t.step();
  ASSERT_EQ(t.data.throttled.size(), 4u);
  ASSERT_EQ(t.plan(), kHighPerformanceGuid);

  // While the program is gone: the user sets discord's priority by hand, one process ends and
  // another takes spotify's id.
  platform::host::HostProcessControl::set_priority_class(t.folder(), discord, high);
  t.state.remove_process(ended);
  t.state.remove_process(spotify);
  // Id, name and path equal those of the ended process, and the next lines give it the class and
  // mode a boost leaves. Only the start is different, so only that can keep recovery away from it.
  platform::host::SimulatedProcess reused;
  reused.pid = spotify;
  reused.name = "spotify.exe";
  reused.image_path = "C:\\Programs\\spotify.exe";
  t.state.add_process(reused);
  platform::host::HostProcessControl::set_priority_class(t.folder(), spotify, below_normal);
  platform::host::HostProcessControl::set_efficiency_mode(t.folder(), spotify, true);

  t.start_again();
  EXPECT_EQ(t.control(chrome).priority_class, above_normal);
  EXPECT_FALSE(t.control(chrome).efficiency_mode);
  EXPECT_EQ(t.control(discord).priority_class, high) << "changed by the user since: left alone";
  // The boost turned this on, yet it stays: once the class differs from the one the boost set, the
  // entry is passed over whole, efficiency mode included.
  EXPECT_TRUE(t.control(discord).efficiency_mode);
  // The class is the telling check: the recorded spotify had normal, so a wrong match would raise
  // this one from below normal to normal.
  EXPECT_EQ(t.control(spotify).priority_class, below_normal) << "another process under the same id";
  EXPECT_TRUE(t.control(spotify).efficiency_mode);
  EXPECT_EQ(t.plan(), kBalancedGuid);
  // The record goes even though some of its entries were passed over; they are not kept for
  // another start.
  EXPECT_FALSE(std::filesystem::exists(t.record_path()));
  EXPECT_TRUE(t.data.throttled.empty());

  // The next boost starts from the state the user had, and its end puts that back.
  t.data.manual_boost = true;
  t.step();
  // Had the fast plan been left on, this boost would have taken it for the user's own and returned
  // to it at the end.
  EXPECT_EQ(t.data.saved_scheme_guid, std::string(kBalancedGuid));
  t.data.manual_boost = false;
  t.step();
  EXPECT_EQ(t.control(chrome).priority_class, above_normal);
  EXPECT_EQ(t.plan(), kBalancedGuid);
}

TEST(BoostRecord, AFastPlanAtTheStartIsRecordedAndLeftAsItWas) {
  Recorded t;
  // Replaces the balanced plan set by the constructor, so the boost finds a fast plan already
  // active and has nothing to switch.
  system_programs::powercfg_plans(t.folder(), system_programs::default_power_plans(), std::string(kHighPerformanceGuid));
  t.add("chrome.exe");
  t.data.manual_boost = true;
  t.step();
  auto record = t.on_disk();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->plan_before, std::string(kHighPerformanceGuid));
  EXPECT_FALSE(record->plan_switched);
  EXPECT_FALSE(t.data.saved_scheme_guid);
  // Counted after the step, because the boost may run powercfg itself; the restart must add no run
  // at all.
  const auto runs = t.powercfg_calls().size();
  t.start_again();
  EXPECT_EQ(t.plan(), kHighPerformanceGuid);
  EXPECT_EQ(t.powercfg_calls().size(), runs) << "no plan to switch back";
  EXPECT_FALSE(std::filesystem::exists(t.record_path()));
}

// A kill right after the record named the plan switch but before powercfg ran: the start sets
// the plan that is active anyway.
TEST(BoostRecord, ASwitchRecordedButNotMadeIsHarmless) {
  Recorded t;
  BoostRecord left;
  left.plan_before = std::string(kBalancedGuid);
  left.plan_switched = true;
  // Written directly, without a boost: the record claims a switch while the balanced plan is still
  // active, and recovery cannot tell that from a switch that was made.
  ASSERT_TRUE(write_boost_record(t.system, left));
  t.start_again();
  EXPECT_EQ(t.plan(), kBalancedGuid);
  EXPECT_FALSE(std::filesystem::exists(t.record_path()));
}

TEST(BoostRecord, AggressiveClassAndAnUnreadableClassComeBack) {
  Recorded t;
  t.data.config.aggressive_throttle = true;
  const std::uint32_t chrome = t.add("chrome.exe");
  const std::uint32_t busy = t.add("discord.exe");
  platform::host::HostProcessControl::set_priority_class(t.folder(), busy, high);
  // The process really runs at high, but reading its class fails, and the fault is not cleared
  // before the restart.
  t.state.fail_call("process.priority_class:" + std::to_string(busy), 0);
  t.data.manual_boost = true;
  t.step();
  EXPECT_EQ(t.control(chrome).priority_class, idle);
  EXPECT_EQ(t.control(busy).priority_class, high) << "an unreadable class is not set";
  t.start_again();
  EXPECT_EQ(t.control(chrome).priority_class, normal);
  // The unreadable class was remembered as normal, so recovery sets normal and not the high it
  // really had.
  EXPECT_EQ(t.control(busy).priority_class, normal) << "the normal class, as for a boost that ended";
  EXPECT_FALSE(t.control(busy).efficiency_mode);
}

}  // namespace
}  // namespace optimizer_test
