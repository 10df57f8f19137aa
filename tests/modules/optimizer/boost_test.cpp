// The boost step over the simulated system: which processes it throttles and how, the trims and
// their spacing, the messages, and everything put back at the end.
#include <gtest/gtest.h>

#include "modules/optimizer/fixture.h"
#include "modules/optimizer/power_plans.h"

namespace optimizer_test {
namespace {

using namespace optimizer;
using platform::priority_class::below_normal;
using platform::priority_class::high;
using platform::priority_class::idle;
using platform::priority_class::normal;

// Checks the boost from its rules up to whole steps: first which processes count as background and
// which game is found, on hand-made lists, then boost_step over the simulated system, and last the
// trim and rounding helpers. The step keeps its memory in the state passed to it, above all a map
// from process id to the class it had before, so cases run several steps on one state and change
// the config, processes or clock in between. Restoring relies on that map, and trim spacing on the
// time of the last trim.
TEST(ThrottleCandidates, OnlyListedBackgroundProgramsOfOthers) {
  OptimizerConfig config = default_config();
  config.watched_games = {"game.exe"};
  // Raw lists, as a state could hold them before normalisation: the rule itself filters.
  config.throttle_apps = {"chrome.exe", "game.exe", "steam.exe", "discord.exe"};
  const std::uint32_t own = 777;
  ProcessList list;
  // Ids 3 and 4 are left out although their names are listed, and so is the program's own id 777.
  // game.exe is watched, steam.exe is refused even when listed, notepad.exe is not listed, and
  // "chrome" lacks the extension. Chrome.EXE passes because case does not matter, which leaves 100
  // and 104.
  list.assign({{4, "chrome.exe"},
               {3, "discord.exe"},
               {own, "chrome.exe"},
               {100, "Chrome.EXE"},
               {101, "game.exe"},
               {102, "steam.exe"},
               {103, "notepad.exe"},
               {104, "discord.exe"},
               {105, "chrome"}});
  std::unordered_set<std::uint32_t> running;
  EXPECT_EQ(throttle_candidates(list, config, own, &running), (std::vector<std::uint32_t>{100, 104}));
  // The set takes in all nine ids, not just the candidates, so a caller can tell an ended process
  // from one that merely no longer qualifies.
  EXPECT_EQ(running.size(), 9u);
  config.throttle_apps.clear();
  EXPECT_TRUE(throttle_candidates(list, config, own).empty());
}

TEST(GameDetection, FirstWatchedNameInListOrder) {
  ProcessList list;
  list.assign({{10, "explorer.exe"}, {11, "DOTA2.exe"}, {12, "cs2.exe"}});
  // The order of the processes decides, not that of the watched names: DOTA2.exe runs before
  // cs2.exe, so it wins although cs2.exe is watched first. The answer is in the watched spelling.
  EXPECT_EQ(find_active_game(list, {"cs2.exe", "dota2.exe"}), "dota2.exe");
  EXPECT_EQ(find_active_game(list, {}), std::nullopt);
  EXPECT_EQ(find_active_game(list, {"r5apex.exe"}), std::nullopt);
}

// Trimming keeps its default here, which is on, so messages carry the freed amount unless a case
// turns it off.
struct Boost : Simulated {
  Boost() {
    data.config.high_performance_power = false;  // no powercfg unless a case asks
    data.config.watched_games = {"game.exe"};
    data.config.throttle_apps = {"chrome.exe", "discord.exe", "spotify.exe"};
  }
  void step(bool force_trim = false) { boost_step(data, system, list(), force_trim); }
  OptimizerData data;
};

TEST(BoostStep, ThrottlesRemembersAndRestoresExactly) {
  Boost t;
  const std::uint32_t chrome = t.add("chrome.exe");
  const std::uint32_t discord = t.add("Discord.exe");
  const std::uint32_t spotify = t.add("spotify.exe");
  const std::uint32_t busy = t.add("chrome.exe");
  const std::uint32_t other = t.add("notepad.exe");
  // Already at the boost's own class: the end must leave it there and not raise it to normal.
  platform::host::HostProcessControl::set_priority_class(t.folder(), discord, below_normal);
  platform::host::HostProcessControl::set_priority_class(t.folder(), spotify, high);
  t.state.fail_call("process.priority_class:" + std::to_string(busy), 0);

  t.data.manual_boost = true;
  t.step();
  EXPECT_TRUE(t.data.boost_active);
  // The map holds the classes from before the boost, not the ones it set; for the unreadable
  // process it holds normal.
  EXPECT_EQ(t.data.throttled, (std::map<std::uint32_t, std::uint32_t>{
                                  {chrome, normal}, {discord, below_normal}, {spotify, high}, {busy, normal}}));
  EXPECT_EQ(t.control(chrome).priority_class, below_normal);
  EXPECT_EQ(t.control(spotify).priority_class, below_normal);
  // Already below normal: the class is not set again, efficiency mode still goes on.
  EXPECT_EQ(t.control(discord).priority_class, below_normal);
  // Unreadable class: efficiency mode on, the class left alone, normal remembered.
  EXPECT_EQ(t.control(busy).priority_class, normal);
  for (std::uint32_t pid : {chrome, discord, spotify, busy}) EXPECT_TRUE(t.control(pid).efficiency_mode) << pid;
  EXPECT_FALSE(t.control(other).efficiency_mode);
  // All four count as throttled, including the two whose class was not set. Nothing is freed
  // because the processes were added with an empty working set.
  EXPECT_EQ(t.data.message, "Буст активен (ручной режим): приглушено 4 фоновых процессов, освобождено 0.0 МБ ОЗУ.");

  t.data.manual_boost = false;
  t.step();
  EXPECT_FALSE(t.data.boost_active);
  EXPECT_TRUE(t.data.throttled.empty());
  EXPECT_EQ(t.control(chrome).priority_class, normal);
  EXPECT_EQ(t.control(discord).priority_class, below_normal);
  EXPECT_EQ(t.control(spotify).priority_class, high);
  EXPECT_EQ(t.control(busy).priority_class, normal);
  // Efficiency mode goes off for all four, also for those whose class the boost never touched.
  for (std::uint32_t pid : {chrome, discord, spotify, busy}) EXPECT_FALSE(t.control(pid).efficiency_mode) << pid;
  EXPECT_EQ(t.data.message, "Буст завершён: приоритеты фона и план питания восстановлены.");
}

TEST(BoostStep, AggressiveThrottleUsesTheIdleClass) {
  Boost t;
  const std::uint32_t chrome = t.add("chrome.exe");
  t.data.config.aggressive_throttle = true;
  t.data.manual_boost = true;
  t.step();
  EXPECT_EQ(t.control(chrome).priority_class, idle);
}

TEST(BoostStep, AutomaticBoostFollowsTheGame) {
  Boost t;
  t.add("chrome.exe");
  t.data.config.auto_boost = false;
  const std::uint32_t game = t.add("Game.exe");
  t.step();
  EXPECT_FALSE(t.data.boost_active) << "automatic boost is off";
  // The game is looked for and remembered even when it may not start a boost.
  EXPECT_EQ(t.data.active_game, "game.exe");
  EXPECT_TRUE(t.data.message.empty());

  t.data.config.auto_boost = true;
  // Without trimming the message drops its part about freed memory.
  t.data.config.trim_ram = false;
  t.step();
  EXPECT_TRUE(t.data.boost_active);
  EXPECT_EQ(t.data.message, "Буст активен (game.exe): приглушено 1 фоновых процессов.");
  EXPECT_EQ(t.control(game).priority_class, normal) << "the game is never throttled";

  t.data.manual_boost = true;  // a game and a manual boost: the game is named
  // Clearing the flag makes the next step count as a beginning, so the message is written anew;
  // chrome, throttled by the step before, still counts as the 1.
  t.data.boost_active = false;
  t.step();
  EXPECT_EQ(t.data.message, "Буст активен (game.exe): приглушено 1 фоновых процессов.");

  t.data.manual_boost = false;
  // Either reason alone keeps the boost on, so the manual request and the game both have to go
  // before it ends.
  t.state.remove_process(game);
  t.step();
  EXPECT_FALSE(t.data.boost_active);
  EXPECT_EQ(t.data.active_game, std::nullopt);
}

TEST(BoostStep, NotDueAndNotActiveChangesNothing) {
  Boost t;
  t.add("chrome.exe");
  // Automatic boost needs a running game, and there is none. The closing message belongs to a
  // boost that was active, so the old text stays.
  t.data.config.auto_boost = true;
  t.data.message = "before";
  t.step();
  EXPECT_FALSE(t.data.boost_active);
  EXPECT_EQ(t.data.message, "before");
  EXPECT_TRUE(t.data.throttled.empty());
}

TEST(BoostStep, ProcessesEndingOrRefusingMidStep) {
  Boost t;
  const std::uint32_t gone = t.add("chrome.exe");
  const std::uint32_t refuses = t.add("discord.exe");
  const std::uint32_t stays = t.add("spotify.exe");
  t.state.fail_call("process.open:" + std::to_string(refuses), 5);
  t.data.manual_boost = true;
  ProcessList list = t.list();
  t.state.remove_process(gone);  // ends between the list and the open
  // Called with the list taken before the removal; the helper step() would take a new one and
  // never meet the ended process.
  boost_step(t.data, t.system, list, false);
  // Only a process that could be opened is remembered, so the refusing one is still a candidate at
  // the next step.
  EXPECT_EQ(t.data.throttled, (std::map<std::uint32_t, std::uint32_t>{{stays, normal}}));

  // The refusing one is tried again at the next step; the ended one is forgotten without a call.
  t.state.clear_faults();
  t.step();
  EXPECT_EQ(t.data.throttled, (std::map<std::uint32_t, std::uint32_t>{{refuses, normal}, {stays, normal}}));
  t.state.remove_process(stays);
  t.step();
  EXPECT_EQ(t.data.throttled, (std::map<std::uint32_t, std::uint32_t>{{refuses, normal}}));
}

TEST(BoostStep, ThrottleBackgroundOffLiftsThrottlingKeepsTheBoost) {
  Boost t;
  const std::uint32_t chrome = t.add("chrome.exe");
  // This fixture scripts no plans itself, so a case that turns the plan switch on has to do it
  // before the first step.
  system_programs::powercfg_plans(t.folder(), system_programs::default_power_plans(), std::string(kBalancedGuid));
  t.data.config.high_performance_power = true;
  t.data.manual_boost = true;
  t.step();
  ASSERT_EQ(t.data.throttled.size(), 1u);
  ASSERT_TRUE(t.data.saved_scheme_guid);
  t.data.config.throttle_background = false;
  t.step();
  EXPECT_TRUE(t.data.boost_active);
  EXPECT_TRUE(t.data.throttled.empty());
  EXPECT_FALSE(t.control(chrome).efficiency_mode);
  // The saved plan must outlive the lifted throttling, since the end of the boost needs it to
  // switch back.
  EXPECT_EQ(t.data.saved_scheme_guid, std::string(kBalancedGuid)) << "the plan stays";
  EXPECT_EQ(system_programs::powercfg_active(t.folder()), std::string(kHighPerformanceGuid));
}

TEST(BoostStep, TrimsAtMostEveryTwentySecondsUnlessForced) {
  Boost t;
  // The working sets are larger than what each trim frees, as a trim cannot free more than the
  // working set.
  const std::uint32_t chrome = t.add("chrome.exe", 10 << 20);
  const std::uint32_t discord = t.add("discord.exe", 10 << 20);
  platform::host::HostProcessControl::set_trim_frees(t.folder(), chrome, 1 << 20);
  platform::host::HostProcessControl::set_trim_frees(t.folder(), discord, 1 << 19);
  t.data.manual_boost = true;
  t.step();
  EXPECT_EQ(t.control(chrome).trims, 1u);
  // 1 MB from chrome and half a MB from discord.
  EXPECT_EQ(t.data.last_trim_mb, 1.5);
  EXPECT_EQ(t.data.message, "Буст активен (ручной режим): приглушено 2 фоновых процессов, освобождено 1.5 МБ ОЗУ.");

  struct Step {
    std::chrono::milliseconds after;
    bool force;
    std::uint64_t trims;
  };
  // Each step comes `after` the previous one; the spacing counts from the last trim.
  const std::vector<Step> steps = {{2000ms, false, 1}, {17900ms, false, 1}, {200ms, false, 2},
                                   {5000ms, true, 3},  {19900ms, false, 3}, {200ms, false, 4}};
  // Counted from the first trim, 2.0 and 19.9 seconds are too early and 20.1 trims. The forced
  // trim 5 seconds later restarts the spacing, so 19.9 seconds after it nothing happens and 20.1
  // trims again.
  for (const Step& s : steps) {
    t.clock.advance(s.after);
    t.step(s.force);
    EXPECT_EQ(t.control(chrome).trims, s.trims) << s.after.count();
  }
  // Four trims of 1.5 MB each: the total adds up, while the last amount is replaced each time.
  EXPECT_EQ(t.data.freed_ram_mb, 6.0);
  EXPECT_EQ(t.data.message, "Буст активен (ручной режим): приглушено 2 фоновых процессов, освобождено 1.5 МБ ОЗУ.")
      << "the message changes only when a boost begins or ends";

  t.data.config.trim_ram = false;
  // Far beyond the spacing, so only the switch can be what holds the trim back.
  t.clock.advance(60s);
  t.step();
  EXPECT_EQ(t.control(chrome).trims, 4u);
}

TEST(BoostStep, FastPlanSwitchedAndRestoredWithTheBoost) {
  Boost t;
  // With both fast plans present the ultimate one is chosen over high performance.
  system_programs::powercfg_plans(t.folder(),
                                  {system_programs::balanced_plan(), system_programs::high_performance_plan(),
                                   system_programs::ultimate_plan()},
                                  std::string(kBalancedGuid));
  t.data.config.high_performance_power = true;
  t.data.manual_boost = true;
  t.step();
  EXPECT_EQ(system_programs::powercfg_active(t.folder()), std::string(kUltimateGuid));
  EXPECT_EQ(t.data.active_power_plan, "Максимальная произв.");
  t.data.manual_boost = false;
  t.step();
  EXPECT_EQ(system_programs::powercfg_active(t.folder()), std::string(kBalancedGuid));
  EXPECT_EQ(t.data.active_power_plan, "Сбалансированный");
  // Cleared at the end, so the next boost saves whatever plan is active then.
  EXPECT_EQ(t.data.saved_scheme_guid, std::nullopt);
}

TEST(TrimWorkingSet, FreedBytesOrNothing) {
  Simulated t;
  const std::uint32_t pid = t.add("chrome.exe", 3 << 20);
  // The script would free 5 MB of a 3 MB working set; the result is held to 3 MB.
  platform::host::HostProcessControl::set_trim_frees(t.folder(), pid, 5 << 20);
  EXPECT_EQ(trim_working_set(t.system.process_control, pid), std::uint64_t{3} << 20) << "at most the working set";
  // A refused trim, a failed memory reading and an ended process all count as 0 bytes freed, so a
  // caller can add up results without checking for errors.
  t.state.fail_call("process.trim:" + std::to_string(pid), 5, 1);
  EXPECT_EQ(trim_working_set(t.system.process_control, pid), 0u);
  t.state.fail_call("process.memory_counters", 5, 1);
  EXPECT_EQ(trim_working_set(t.system.process_control, pid), 0u);
  t.state.remove_process(pid);
  EXPECT_EQ(trim_working_set(t.system.process_control, pid), 0u);
}

TEST(Rounding, HalvesAwayFromZero) {
  // 1.25 is exact in binary, so this is a true half, which rounding to even would turn into 1.2.
  // The next value, 40 KB, is about 0.039 MB and vanishes.
  EXPECT_EQ(rounded_mb(1.25), 1.3);
  EXPECT_EQ(rounded_mb(40.0 / 1024.0), 0.0);
  EXPECT_EQ(rounded_mb(0.05), 0.1);
  EXPECT_EQ(rounded_mb(2.0), 2.0);
}

}  // namespace
}  // namespace optimizer_test
