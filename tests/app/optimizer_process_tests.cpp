// The boost in the real executable: a scripted game starts, the automatic boost switches the power
// plan and throttles the background programs, and the machine is left exactly as it was when the
// game ends and when the program quits in the middle of a boost.

#include <gtest/gtest.h>

#include <random>

#include "app/kill_points.h"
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

// The simulated PC that the boost works on: three programs and three power plans with Balanced
// active. The constructor records the starting state last, in `before`, so a test can compare the
// whole machine with it afterwards. It holds the TestState by reference, so the state must be
// declared before the machine.
struct Machine {
  explicit Machine(TestState& state) : state(state) {
    // The plans are listed under upper-case GUIDs and `balanced` is kept in the same form, because
    // plan() is compared as plain text.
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
    // Chrome starts above normal, so an undo that simply set every process to normal would not
    // match `before`.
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
  // The order chrome, discord, notepad is fixed, because boosted() picks the entries by index. A
  // game added later is not part of the snapshot.
  std::vector<std::pair<std::uint32_t, bool>> snapshot() const {
    std::vector<std::pair<std::uint32_t, bool>> out;
    for (std::uint32_t pid : {chrome, discord, notepad}) {
      const ControlledProcess p = HostProcessControl::read(state.state(), pid);
      out.emplace_back(p.priority_class, p.efficiency_mode);
    }
    return out;
  }
  std::string plan() const { return system_programs::powercfg_active(state.state()); }
  // Boosted means that chrome and discord are both below normal with efficiency mode on, while
  // notepad still has exactly the pair it started with. A boost that throttled every program would
  // fail here.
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
  // The event carries null, so it says only that something changed; the callers read the machine
  // or optimizer_status to learn what.
  return eventually([&] { return main.next_event() == "optimizer-changed null"; }, 15s);
}

// The page subscribes before the automatic boost is switched on, and the game is added only after
// that, so the announcement of the boost cannot be missed.
TEST(OptimizerProcess, AutomaticBoostFollowsAGameAndPutsEverythingBack) {
  TestState state;
  Machine machine(state);
  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {"optimizer-changed"});

  auto set = main.call("optimizer_set_config", json::Object{{"config", json::Object{{"autoBoost", true}}}});
  ASSERT_TRUE(set.ok) << json::write(set.value);
  // Switching the automatic boost on while no game runs must change nothing yet: the answer still
  // reports no boost and the Balanced plan, under the Russian name that powercfg gives it here.
  EXPECT_EQ(member(set.value, "boostActive"), json::Value(false));
  EXPECT_EQ(member(set.value, "activePowerPlan"), json::Value("Сбалансированный"));

  const std::uint32_t game = machine.add("cs2.exe");
  ASSERT_TRUE(announced(main)) << app.standard_error();
  // Neither this check nor the next one waits, so the event may be sent only once the processes
  // and the plan are both changed.
  EXPECT_TRUE(machine.boosted());
  // With both High performance and Ultimate on the list, the boost takes Ultimate.
  EXPECT_EQ(machine.plan(), system_programs::upper_case(system_programs::ultimate_plan().guid));
  auto status = main.call("optimizer_status");
  ASSERT_TRUE(status.ok) << json::write(status.value);
  EXPECT_EQ(member(status.value, "mode"), json::Value("auto"));
  EXPECT_EQ(member(status.value, "activeGame"), json::Value("cs2.exe"));
  // Two are chrome and discord; notepad and the game itself are not counted.
  EXPECT_EQ(member(status.value, "throttledCount"), json::Value(std::uint64_t{2}));
  EXPECT_EQ(member(status.value, "activePowerPlan"), json::Value("Максимальная произв."));
  // The saved plan is the one to return to, so it must be the plan from before the switch and not
  // the one now active.
  EXPECT_EQ(member(status.value, "savedPowerPlan"), json::Value("Сбалансированный"));

  state.remove_process(game);
  ASSERT_TRUE(announced(main));
  EXPECT_EQ(machine.snapshot(), machine.before);
  EXPECT_EQ(machine.plan(), machine.balanced);

  // Again, and the program quits in the middle of the boost.
  machine.add("cs2.exe");
  ASSERT_TRUE(announced(main));
  ASSERT_TRUE(machine.boosted());
  // The game is still running here, so the exit itself has to undo the boost, and has to finish
  // before the process ends: the next two checks do not wait.
  EXPECT_EQ(app.quit(), 0);
  EXPECT_EQ(machine.snapshot(), machine.before);
  EXPECT_EQ(machine.plan(), machine.balanced);
}

// A manual boost needs no game. The toggle answers with the boost already in place, so there is no
// event to wait for and the page subscribes to none.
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
  // The HUD's page holds a valid token of its own but may not control the optimizer. The refusal
  // must also leave the running boost alone, which the boosted() check after it shows.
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
  // The refusal has to come before anything is written, so the data folder holds no settings file.
  EXPECT_FALSE(std::filesystem::exists(running.data / "optimizer.json"));
  // The main window passes the check that stopped the panel, so this call gets as far as its
  // arguments and fails on the type of a list element.
  auto bad = running.page("main")->call("optimizer_set_config",
                                        json::Object{{"config", json::Object{{"watchedGames", json::Array{5}}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, json::Value("invalid args `config` for command `optimizer_set_config`: invalid type: integer "
                                   "`5`, expected a string"));
}

// Background programs in several states of their own, the Balanced plan, and one data folder
// that every start of the program shares.
constexpr std::string_view optimizer_record = "optimizer-boost.json";

// The data folder belongs to the machine and not to one run of the program. The record that a
// killed run leaves there is what the next start finds.
struct KillMachine {
  explicit KillMachine(TestState& state) : state(state), data(state.folder() / "shared-data") {
    std::filesystem::create_directories(data);
    system_programs::powercfg_plans(state.state(),
                                    {system_programs::balanced_plan(), system_programs::high_performance_plan(),
                                     system_programs::ultimate_plan()},
                                    system_programs::balanced_plan().guid, system_programs::PowercfgLanguage::russian);
    struct Start {
      const char* name;
      std::uint32_t priority_class;
      bool efficiency;
    };
    // The starting pairs differ on purpose: discord already has efficiency mode, spotify is
    // already below normal, telegram is high. Only an undo that gives each process its own
    // recorded pair can match `before`; one fixed value for all would not.
    for (const Start& s : {Start{"chrome.exe", platform::priority_class::above_normal, false},
                           Start{"discord.exe", platform::priority_class::normal, true},
                           Start{"spotify.exe", platform::priority_class::below_normal, false},
                           Start{"telegram.exe", platform::priority_class::high, false},
                           Start{"notepad.exe", platform::priority_class::normal, false}}) {
      platform::host::SimulatedProcess process;
      process.name = s.name;
      process.image_path = std::string("C:\\Programs\\") + s.name;
      const std::uint32_t pid = state.add_process(process);
      HostProcessControl::set_priority_class(state.state(), pid, s.priority_class);
      HostProcessControl::set_efficiency_mode(state.state(), pid, s.efficiency);
      pids.push_back(pid);
    }
    before = snapshot();
  }
  std::vector<std::pair<std::uint32_t, bool>> snapshot() const {
    std::vector<std::pair<std::uint32_t, bool>> out;
    for (std::uint32_t pid : pids) {
      const ControlledProcess p = HostProcessControl::read(state.state(), pid);
      out.emplace_back(p.priority_class, p.efficiency_mode);
    }
    return out;
  }
  // Both halves must match, the processes and the plan. Here the plans keep their GUIDs as given,
  // so no upper-casing is needed.
  bool as_before() const {
    return snapshot() == before && system_programs::powercfg_active(state.state()) == system_programs::balanced_plan().guid;
  }
  std::unique_ptr<Pylarix> start() {
    auto app = std::make_unique<Pylarix>(state, std::vector<std::string>{"--tray"},
                                         std::vector<std::string>{"PYLARIX_DATA_DIR=" + data.string()});
    // This throws because a fatal gtest assertion may only stand in a function that returns void.
    if (!app->wait_ready()) throw std::runtime_error("not ready: " + app->standard_error());
    return app;
  }

  TestState& state;
  std::filesystem::path data;
  std::vector<std::uint32_t> pids;
  std::vector<std::pair<std::uint32_t, bool>> before;
};

// kill -9 at random moments of a boost: at a write of the boost's record (before or after it
// takes its place), or after a random delay while the boost begins or ends. The next start puts
// every process and the plan back as they were before the boost.
TEST(OptimizerProcess, KilledAnywhereInABoostTheNextStartPutsEverythingBack) {
  TestState state;
  KillMachine machine(state);
  // The seed is new in every run and is shown in the trace and the summary. It fixes the ways and
  // the delays of the rounds, but not how the threads interleave.
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  constexpr int kRounds = 20;
  int restored = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Ways 0 to 3 stop the program at a write of the record, way 4 kills it while the boost
    // begins, and way 5 while the boost ends.
    const int way = static_cast<int>(random() % 6);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", way " + std::to_string(way));
    {
      auto app = machine.start();
      shell_test::Channel main;
      ASSERT_TRUE(main.open(app->port(), token_of(*app, "main")));
      if (way < 4) {
        // The first write records the plan before its switch, the second the processes before
        // they are lowered.
        const int writes = way / 2 + 1;
        // The half of the way picks the write and its parity the side of the rename. Way 0 is the
        // first write before it, way 1 the first after it, way 2 the second before it; way 3 gives
        // 3 / 2 + 1 = 2 and an odd remainder, the second write after it.
        const AtRename when = way % 2 ? AtRename::after : AtRename::before;
        stop_at_rename(state, optimizer_record, when);
        // The stop is armed before the command, so the first write cannot slip past. The command
        // is sent without waiting for its answer, since the program stops in the middle of it.
        main.invoke("optimizer_toggle_boost", json::Object{{"enabled", true}});
        for (int write = 1; write <= writes; ++write) {
          ASSERT_TRUE(stopped_itself(app->pid())) << app->standard_error();
          if (write < writes) {
            // The next stop is armed while the program is still stopped. After SIGCONT it could
            // reach the second write before the stop was in place.
            stop_at_rename(state, optimizer_record, when);
            ASSERT_EQ(::kill(app->pid(), SIGCONT), 0);
          }
        }
      } else if (way == 4) {
        main.invoke("optimizer_toggle_boost", json::Object{{"enabled", true}});
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 250'000));
      } else {
        // Here the test waits for the finished boost, so that the kill falls into the undoing. The
        // check after it makes sure there is something to undo.
        ASSERT_TRUE(main.call("optimizer_toggle_boost", json::Object{{"enabled", true}}).ok);
        EXPECT_FALSE(machine.as_before()) << "the boost changed nothing";
        main.invoke("optimizer_toggle_boost", json::Object{{"enabled", false}});
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 100'000));
      }
      // SIGKILL also ends a process that is stopped, so ways 0 to 3 need no SIGCONT first, and no
      // exit code of the program gets to run.
      ASSERT_EQ(::kill(app->pid(), SIGKILL), 0);
      EXPECT_EQ(app->wait_exit(), 128 + SIGKILL);
      // Stops set for this round must not catch the next start, which works on the same record.
      state.clear_faults();
    }
    auto next = machine.start();
    // Ready means restored: nothing waits here after start(). The record must be gone as well, so
    // a round in which it stays behind counts as failed even if the machine looks right.
    const bool back = machine.as_before() && !std::filesystem::exists(machine.data / optimizer_record);
    EXPECT_TRUE(back);
    restored += back;
    EXPECT_EQ(next->quit(), 0);
    EXPECT_TRUE(machine.as_before());
  }
  std::printf("boost kill campaign: %d/%d rounds restored (seed %u)\n", restored, kRounds, seed);
}

}  // namespace
}  // namespace app_test
