// Power plans through the powercfg stand-in: the active plan, the names, the switch to the
// fastest plan and the way back, and a powercfg that fails, is missing or hangs.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "modules/optimizer/fixture.h"
#include "modules/optimizer/power_plans.h"

namespace optimizer_test {
namespace {

using namespace optimizer;
using system_programs::PowerPlan;
using Calls = std::vector<std::vector<std::string>>;

TEST(SchemeGuid, FirstWellFormedRunLowerCased) {
  // One output text and the GUID expected from it; nullopt means that none is found.
  struct Case {
    std::string output;
    std::optional<std::string> guid;
  };
  // The search goes by the shape of the GUID and not by the words before it, so English and
  // Russian output are read alike. The result is lower-cased, so it can be compared directly with
  // the constants.
  const std::vector<Case> cases = {
      {"Power Scheme GUID: 381B4222-F694-41F0-9685-FF5BB260DF2E  (Balanced)\r\n", std::string(kBalancedGuid)},
      // 36 characters but a hyphen missing at position 23: the next run counts.
      {"x 381b4222-f694-41f0-96850ff5bb260-df2e y 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c", std::string(kHighPerformanceGuid)},
      // A longer run is no GUID, nor is a shorter one.
      {"381b4222-f694-41f0-9685-ff5bb260df2e0 381b4222-f694-41f0-9685-ff5bb260df2", std::nullopt},
      {"", std::nullopt},
      {"GUID схемы питания: a1841308-3541-4fab-bc81-f71556f20b4a", std::string(kPowerSaverGuid)},
  };
  for (const Case& c : cases) EXPECT_EQ(find_scheme_guid(c.output), c.guid) << c.output;
}

TEST(PlanName, TableCustomAndNone) {
  EXPECT_EQ(plan_name(kUltimateGuid), "Максимальная произв.");
  // The table is searched without regard to case, as powercfg's output may use capitals.
  EXPECT_EQ(plan_name("8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C"), "Высокая произв.");
  EXPECT_EQ(plan_name(kBalancedGuid), "Сбалансированный");
  EXPECT_EQ(plan_name(kPowerSaverGuid), "Экономия энергии");
  // An unknown plan is named by the first eight characters of its GUID.
  EXPECT_EQ(plan_name("11111111-2222-3333-4444-555555555555"), "План 11111111…");
  // A text shorter than eight characters is used whole; the cut must not run past its end.
  EXPECT_EQ(plan_name("abc"), "План abc…");
  // Empty input has a text of its own and does not become a custom plan with nothing in its name.
  EXPECT_EQ(plan_name(""), "Не определён");
}

// The plan functions work on a plain OptimizerData, so no lock is needed here. Fast power is on in
// the default settings, so switch_power_plan() acts without further setup.
struct PowerPlans : Simulated {
  OptimizerData data;
  // Sets the plans powercfg lists, in this order and with the GUIDs spelled as given, and which of
  // them is active.
  void plans(const std::vector<PowerPlan>& listed, const std::string& active,
             system_programs::PowercfgLanguage language = system_programs::PowercfgLanguage::english) {
    system_programs::powercfg_plans(folder(), listed, active, language);
  }
  std::string active() const { return system_programs::powercfg_active(folder()); }
};

TEST(PowerPlanSwitch, BalancedToUltimateAndBack) {
  PowerPlans t;
  // Russian output in the console's code page, with upper-case GUIDs.
  auto upper = [](PowerPlan p) {
    p.guid = system_programs::upper_case(p.guid);
    return p;
  };
  t.plans({upper(system_programs::balanced_plan()), upper(system_programs::high_performance_plan()),
           upper(system_programs::ultimate_plan())},
          system_programs::upper_case(std::string(kBalancedGuid)), system_programs::PowercfgLanguage::russian);
  switch_power_plan(t.data, t.system);
  // The saved GUID is in lower case although powercfg printed capitals.
  EXPECT_EQ(t.data.saved_scheme_guid, std::string(kBalancedGuid));
  EXPECT_EQ(t.data.active_power_plan, "Максимальная произв.");
  // The switch was asked for in lower case and still found the plan listed in capitals; powercfg
  // reports its own spelling.
  EXPECT_EQ(system_programs::powercfg_active(t.folder()), system_programs::upper_case(std::string(kUltimateGuid)));
  // The active plan is read before anything is changed, as it could not be found out after the
  // switch. The ultimate plan is chosen over the high performance one, although it stands later in
  // the list.
  EXPECT_EQ(t.powercfg_calls(), (Calls{{"/getactivescheme"}, {"/list"}, {"/setactive", std::string(kUltimateGuid)}}));

  // While a plan is saved nothing is run.
  switch_power_plan(t.data, t.system);
  EXPECT_EQ(t.powercfg_calls().size(), 3u);

  restore_power_plan(t.data, t.system);
  EXPECT_EQ(t.data.saved_scheme_guid, std::nullopt);
  EXPECT_EQ(t.data.active_power_plan, "Сбалансированный");
  // The switch back is the last run, so the name shown again does not come from a query made after
  // it.
  EXPECT_EQ(t.powercfg_calls().back(), (std::vector<std::string>{"/setactive", std::string(kBalancedGuid)}));
  EXPECT_EQ(system_programs::powercfg_active(t.folder()), system_programs::upper_case(std::string(kBalancedGuid)));
}

TEST(PowerPlanSwitch, AlreadyFastNoSwitchNoRestore) {
  PowerPlans t;
  t.plans(system_programs::default_power_plans(), system_programs::high_performance_plan().guid);
  // An outdated name, so the check below shows that the switch refreshes it even when the plan
  // stays the same.
  t.data.active_power_plan = "Сбалансированный";
  switch_power_plan(t.data, t.system);
  EXPECT_EQ(t.data.saved_scheme_guid, std::nullopt);
  EXPECT_EQ(t.data.active_power_plan, "Высокая произв.");
  // One query decides that no switch is needed and a second refreshes the name. The list is not
  // asked for, because the active plan is already a fast one.
  EXPECT_EQ(t.powercfg_calls(), (Calls{{"/getactivescheme"}, {"/getactivescheme"}}));
  restore_power_plan(t.data, t.system);
  // Nothing was saved, so the restore runs nothing and leaves the user's own fast plan alone.
  EXPECT_EQ(t.powercfg_calls().size(), 2u);
}

TEST(PowerPlanSwitch, NoFastPlanIsLookedForAgainEachTime) {
  PowerPlans t;
  t.plans({system_programs::balanced_plan(), system_programs::power_saver_plan()}, std::string(kBalancedGuid));
  for (int step = 0; step < 2; ++step) switch_power_plan(t.data, t.system);
  EXPECT_EQ(t.data.saved_scheme_guid, std::nullopt);
  EXPECT_EQ(t.data.active_power_plan, "Сбалансированный");
  // Each step makes three runs: query, list, and a query for the name. The failed search is not
  // remembered, so a fast plan added later would be found by the next step.
  EXPECT_EQ(t.powercfg_calls(), (Calls{{"/getactivescheme"}, {"/list"}, {"/getactivescheme"},
                                       {"/getactivescheme"}, {"/list"}, {"/getactivescheme"}}));
}

TEST(PowerPlanSwitch, FastPowerSwitchedOffRestoresTheSavedPlan) {
  PowerPlans t;
  t.plans(system_programs::default_power_plans(), std::string(kBalancedGuid));
  switch_power_plan(t.data, t.system);
  ASSERT_EQ(t.data.saved_scheme_guid, std::string(kBalancedGuid));
  EXPECT_EQ(t.active(), std::string(kHighPerformanceGuid));
  // With a plan saved and the setting now off, the same switch_power_plan() goes the way back, so
  // a change of the setting needs no separate call to restore.
  t.data.config.high_performance_power = false;
  switch_power_plan(t.data, t.system);
  EXPECT_EQ(t.data.saved_scheme_guid, std::nullopt);
  EXPECT_EQ(t.active(), std::string(kBalancedGuid));
  EXPECT_EQ(t.data.active_power_plan, "Сбалансированный");
}

TEST(PowerPlanSwitch, FailuresSaveNothing) {
  // `command`, `kind` and `value` are handed to powercfg_fault(): which powercfg command goes
  // wrong, in what way, and a detail of it.
  struct Case {
    std::string what;
    std::string command, kind, value;
  };
  const std::vector<Case> cases = {
      {"setactive fails", "/setactive", "fail", ""},
      {"setactive exits non-zero", "/setactive", "exit", "2"},
      {"the active plan cannot be read", "/getactivescheme", "fail", ""},
      {"the list is empty", "/list", "raw", ""},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so neither the fault nor the recorded calls carry over into the
    // next.
    PowerPlans t;
    system_programs::powercfg_fault(t.folder(), c.command, c.kind, c.value);
    t.data.active_power_plan = "kept";
    switch_power_plan(t.data, t.system);
    EXPECT_EQ(t.data.saved_scheme_guid, std::nullopt) << c.what;
    restore_power_plan(t.data, t.system);
    const Calls calls = t.powercfg_calls();
    // With nothing saved, the restore must not set the balanced plan: it would be switching to a
    // plan it had not recorded.
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(),
                             [](const auto& call) { return call == std::vector<std::string>{"/setactive", std::string(kBalancedGuid)}; }))
        << c.what;
  }
}

TEST(PowerPlanSwitch, MissingPowercfgChangesNothing) {
  PowerPlans t;
  system_programs::powercfg_absent(t.folder());
  t.data.active_power_plan = "Сбалансированный";
  EXPECT_EQ(active_scheme_guid(t.system), std::nullopt);
  switch_power_plan(t.data, t.system);
  EXPECT_EQ(t.data.saved_scheme_guid, std::nullopt);
  // A failed refresh keeps the last known name and does not replace it with the text for an
  // unknown plan.
  EXPECT_EQ(t.data.active_power_plan, "Сбалансированный");
  EXPECT_TRUE(t.powercfg_calls().empty());
}

// Waits until powercfg has been started `count` times in all.
bool started_runs(const PowerPlans& t, std::size_t count) {
  // Up to 20000 tries of 1 ms each, so at least 20 seconds of real time before giving up. The
  // sleep is real because the program's clock stands still here, and returning false fails the
  // test instead of blocking it.
  for (int i = 0; i < 20000; ++i) {
    if (t.powercfg_calls().size() >= count) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(PowerPlanSwitch, AHungPowercfgIsEndedAtTheBound) {
  PowerPlans t;
  t.clock.set_auto_advance(false);
  system_programs::powercfg_fault(t.folder(), "*", "hang", "600");
  OptimizerState state;
  const auto started = t.clock.now();
  // The call blocks until the clock is moved, so it has its own thread. It holds the data lock
  // throughout, and the lock is released when the lambda ends.
  auto step = std::async(std::launch::async, [&] {
    auto held = state.data.lock();
    switch_power_plan(**held, t.system);
  });
  // The query and the refresh after it each hang; each is given up once the bound has passed on
  // the program's clock.
  for (std::size_t run = 1; run <= 2; ++run) {
    // The clock may move only after this run has started; otherwise the advance would not count
    // towards its time limit.
    ASSERT_TRUE(started_runs(t, run));
    EXPECT_NE(step.wait_for(0s), std::future_status::ready);
    t.clock.advance(kPowercfgTimeLimit);
  }
  // Waits for the thread to finish and passes on any exception. It has to come before the lock is
  // tried below.
  step.get();
  // Only the two advances above move the clock, so the sum shows that two runs were waited for,
  // each for exactly the limit.
  EXPECT_EQ(t.clock.now() - started, 2 * kPowercfgTimeLimit);
  // try_lock() makes a lock that is still held fail the test, where lock() would wait.
  auto held = state.data.try_lock();
  ASSERT_TRUE(held.has_value()) << "the lock is free again";
  EXPECT_EQ((*held)->saved_scheme_guid, std::nullopt);
  EXPECT_EQ(system_programs::powercfg_active(t.folder()), std::string(kBalancedGuid));
}

}  // namespace
}  // namespace optimizer_test
