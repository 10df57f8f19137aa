// The boost in the real executable: a scripted game starts, the automatic boost switches the power
// plan and throttles the background programs, and the machine is left exactly as it was when the
// game ends and when the program quits in the middle of a boost.

#include <gtest/gtest.h>

#include "app/launcher.h"
#include "app/page.h"
#include "app/running.h"
#include "platform/host/process_control.h"
#include "system_programs/script.h"

namespace app_test {
namespace {

using platform::host::ControlledProcess;
using platform::host::HostProcessControl;
using platform::host::TestState;

struct Machine {
  explicit Machine(TestState& state) : state(state) {
    auto upper = [](system_programs::PowerPlan plan) {
      plan.guid = system_programs::upper_case(plan.guid);
      return plan;
    };
    balanced = upper(system_programs::balanced_plan()).guid;
    system_programs::powercfg_plans(
        state.state(),
        {upper(system_programs::balanced_plan()), upper(system_programs::high_performance_plan()),
         upper(system_programs::ultimate_plan())},
        balanced, system_programs::PowercfgLanguage::russian);
    chrome = add("chrome.exe");
    discord = add("Discord.exe");
    notepad = add("notepad.exe");
    HostProcessControl::set_priority_class(state.state(), chrome, platform::priority_class::above_normal);
    before = snapshot();
  }
  std::uint32_t add(const std::string& name) {
    platform::host::SimulatedProcess process;
    process.name = name;
    process.image_path = "C:\\Programs\\" + name;
    process.working_set_bytes = 200 << 20;
    return state.add_process(process);
  }
  std::vector<std::pair<std::uint32_t, bool>> snapshot() const {
    std::vector<std::pair<std::uint32_t, bool>> out;
    for (std::uint32_t pid : {chrome, discord, notepad}) {
      const ControlledProcess p = HostProcessControl::read(state.state(), pid);
      out.emplace_back(p.priority_class, p.efficiency_mode);
    }
    return out;
  }
  std::string plan() const { return system_programs::powercfg_active(state.state()); }
  bool boosted() const {
    const auto now = snapshot();
    return now[0] == std::pair<std::uint32_t, bool>{platform::priority_class::below_normal, true} &&
           now[1] == std::pair<std::uint32_t, bool>{platform::priority_class::below_normal, true} && now[2] == before[2];
  }

  TestState& state;
  std::string balanced;
  std::uint32_t chrome = 0, discord = 0, notepad = 0;
  std::vector<std::pair<std::uint32_t, bool>> before;
};

// Waits for "optimizer-changed" from the monitor.
bool announced(Page& main) {
  return eventually([&] { return main.next_event() == "optimizer-changed null"; }, 15s);
}

TEST(OptimizerProcess, AutomaticBoostFollowsAGameAndPutsEverythingBack) {
  TestState state;
  Machine machine(state);
  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {"optimizer-changed"});

  auto set = main.call("optimizer_set_config", json::Object{{"config", json::Object{{"autoBoost", true}}}});
  ASSERT_TRUE(set.ok) << json::write(set.value);
  EXPECT_EQ(member(set.value, "boostActive"), json::Value(false));
  EXPECT_EQ(member(set.value, "activePowerPlan"), json::Value("Сбалансированный"));

  const std::uint32_t game = machine.add("cs2.exe");
  ASSERT_TRUE(announced(main)) << app.standard_error();
  EXPECT_TRUE(machine.boosted());
  EXPECT_EQ(machine.plan(), system_programs::upper_case(system_programs::ultimate_plan().guid));
  auto status = main.call("optimizer_status");
  ASSERT_TRUE(status.ok) << json::write(status.value);
  EXPECT_EQ(member(status.value, "mode"), json::Value("auto"));
  EXPECT_EQ(member(status.value, "activeGame"), json::Value("cs2.exe"));
  EXPECT_EQ(member(status.value, "throttledCount"), json::Value(std::uint64_t{2}));
  EXPECT_EQ(member(status.value, "activePowerPlan"), json::Value("Максимальная произв."));
  EXPECT_EQ(member(status.value, "savedPowerPlan"), json::Value("Сбалансированный"));

  state.remove_process(game);
  ASSERT_TRUE(announced(main));
  EXPECT_EQ(machine.snapshot(), machine.before);
  EXPECT_EQ(machine.plan(), machine.balanced);

  // Again, and the program quits in the middle of the boost.
  machine.add("cs2.exe");
  ASSERT_TRUE(announced(main));
  ASSERT_TRUE(machine.boosted());
  EXPECT_EQ(app.quit(), 0);
  EXPECT_EQ(machine.snapshot(), machine.before);
  EXPECT_EQ(machine.plan(), machine.balanced);
}

TEST(OptimizerProcess, ManualBoostUndoneByTheExit) {
  TestState state;
  Machine machine(state);
  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {});
  auto on = main.call("optimizer_toggle_boost", json::Object{{"enabled", true}});
  ASSERT_TRUE(on.ok) << json::write(on.value);
  EXPECT_EQ(member(on.value, "mode"), json::Value("manual"));
  EXPECT_TRUE(machine.boosted());
  auto refused = Page(app.port(), token_of(app, "fps-overlay"), {}).call("optimizer_toggle_boost",
                                                                          json::Object{{"enabled", false}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, json::Value("Управление оптимизатором доступно только в главном окне"));
  EXPECT_TRUE(machine.boosted());
  EXPECT_EQ(app.quit(), 0);
  EXPECT_EQ(machine.snapshot(), machine.before);
  EXPECT_EQ(machine.plan(), machine.balanced);
}

TEST(OptimizerProcess, SettingsFromTheGamePanelAreRefusedAndNotSaved) {
  Running running;
  running.game_panel();
  auto panel = running.page("game-panel");
  auto reply = panel->call("optimizer_set_config", json::Object{{"config", json::Object{{"autoBoost", true}}}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, json::Value("Управление оптимизатором доступно только в главном окне"));
  EXPECT_FALSE(std::filesystem::exists(running.data / "optimizer.json"));
  auto bad = running.page("main")->call("optimizer_set_config",
                                        json::Object{{"config", json::Object{{"watchedGames", json::Array{5}}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, json::Value("invalid args `config` for command `optimizer_set_config`: invalid type: integer "
                                   "`5`, expected a string"));
}

}  // namespace
}  // namespace app_test
