// The optimizer module: its settings file, the boost monitor's ticks and what they announce, the
// two boost commands' blocking parts and the shutdown.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "core/data_files/data_files.h"
#include "modules/optimizer/fixture.h"
#include "modules/optimizer/power_plans.h"
#include "modules/optimizer/settings.h"

namespace optimizer_test {
namespace {

using namespace optimizer;

// Binary mode keeps the bytes exactly as they are on disk, so a translated line ending cannot hide
// a difference. A file that cannot be opened gives an empty string, because the stream iterator is
// then at its end from the start.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An optimizer with simulated processes, clock and files, driven by hand: no monitor thread runs
// unless a test starts one. The callback in `links` captures `this`, so a Module must stay where
// it was built.
struct Module : Simulated {
  Module() {
    links.system = &system;
    links.announce_change = [this] { ++announced; };
    // Power switching and RAM trimming start off, so that throttling is the only effect of a
    // boost. A test that needs the others turns them on itself.
    if (auto held = module.data.lock()) {
      (*held)->config.high_performance_power = false;
      (*held)->config.trim_ram = false;
      (*held)->config.watched_games = {"game.exe"};
      (*held)->config.throttle_apps = {"chrome.exe", "discord.exe"};
    }
  }
  // The body runs before the members and the base are destroyed, so `system` and the process
  // controls still exist while the boost is undone. Tests that have already shut down come through
  // here again, and one comes with a poisoned lock.
  ~Module() { shutdown(module, system); }
  // Runs one monitor step on the test's own thread. The same `monitor_list` is passed each time,
  // so what one tick refreshed is still there for the next.
  void tick() { boost_monitor_tick(module, links, monitor_list); }
  // Changes the data under its lock, which is held until `change` returns. `held` is not checked,
  // so this may be used only while the lock is not poisoned.
  template <class F>
  void with(F change) {
    auto held = module.data.lock();
    change(**held);
  }
  // Returns a snapshot by value, so a test can compare several fields without holding the lock the
  // optimizer needs.
  OptimizerData copy() {
    auto held = module.data.lock();
    return **held;
  }

  OptimizerState module;
  MonitorLinks links;
  ProcessList monitor_list;
  // A plain int is enough because tick() announces on the calling thread. The test that starts the
  // real monitor thread replaces the callback first.
  int announced = 0;
};

TEST(SettingsFile, SavedIndentedAndLoadedBack) {
  Module t;
  EXPECT_EQ(load_settings(), default_config()) << "no file: the defaults";
  OptimizerConfig config = default_config();
  config.auto_boost = true;
  config.watched_games = {"cs2.exe"};
  ASSERT_TRUE(save_config(t.system, config));
  const std::string text = read(t.data_folder / "optimizer.json");
  EXPECT_EQ(text, serialize_config_indented(config));
  // Equality holds because these settings are already in normal form: loading also cleans the
  // lists, and "cs2.exe" passes through unchanged.
  EXPECT_EQ(load_settings(), config);

  // A wrong element type, a byte order mark and a repeated key each make the whole text unusable.
  // The saved settings had automatic boost on, so getting the defaults back also shows that
  // nothing of the earlier file is remembered.
  for (const std::string& bad : {std::string("{\"watchedGames\": [5]}"), std::string("\xEF\xBB\xBF{}"),
                                std::string(R"({"autoBoost": true, "autoBoost": true})")}) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // load_settings() reads it.
    std::ofstream(t.data_folder / "optimizer.json", std::ios::binary | std::ios::trunc) << bad;
    EXPECT_EQ(load_settings(), default_config()) << bad;
  }
}

TEST(BoostMonitor, AnnouncesOnlyVisibleChanges) {
  Module t;
  const std::uint32_t chrome = t.add("chrome.exe");
  // Automatic and manual boost are both off, so the tick returns before it refreshes the process
  // list. The empty list checked below is the proof.
  t.tick();
  EXPECT_EQ(t.announced, 0) << "nothing can be due";
  EXPECT_TRUE(t.monitor_list.processes().empty()) << "no refresh either";

  t.with([](OptimizerData& d) { d.config.auto_boost = true; });
  t.tick();
  EXPECT_EQ(t.announced, 0) << "automatic boost, no game";
  EXPECT_FALSE(t.monitor_list.processes().empty());

  // The watched game makes the boost due, and chrome.exe, running since the start, is throttled in
  // the same tick.
  const std::uint32_t game = t.add("game.exe");
  t.tick();
  EXPECT_EQ(t.announced, 1) << "the boost began";
  t.tick();
  EXPECT_EQ(t.announced, 1) << "a steady boost";

  // The throttled count goes from 1 to 2 while the boost goes on, which is a visible change of its
  // own.
  t.add("discord.exe");
  t.tick();
  EXPECT_EQ(t.announced, 2) << "one more throttled";

  // One throttled program ends as another starts: the count stays, nothing is announced.
  t.state.remove_process(chrome);
  t.add("chrome.exe");
  t.tick();
  EXPECT_EQ(t.announced, 2);

  // Without a game, automatic boost has no reason left. This tick restores the priorities, leaves
  // the closing message and announces it.
  t.state.remove_process(game);
  t.tick();
  EXPECT_EQ(t.announced, 3) << "the boost ended";
  EXPECT_EQ(t.copy().message, "Буст завершён: приоритеты фона и план питания восстановлены.");
}

TEST(BoostMonitor, AGameChangeAloneIsAnnounced) {
  Module t;
  t.add("game.exe");
  t.tick();
  EXPECT_EQ(t.announced, 0) << "automatic boost is off: no step at all";
  // No program from the throttle list is running, so the throttled count stays 0 and cannot be
  // what causes the announcement.
  t.with([](OptimizerData& d) { d.manual_boost = true; });
  t.tick();
  EXPECT_EQ(t.announced, 1);
}

TEST(BoostMonitor, NoStepAfterTheShutdownRestored) {
  Module t;
  const std::uint32_t chrome = t.add("chrome.exe");
  // With a manual boost wanted, the first look finds work to do and the tick gets as far as the
  // refresh hook below.
  t.with([](OptimizerData& d) { d.manual_boost = true; });
  // The shutdown comes between the tick's first look and its step.
  t.links.refresh = [&t](ProcessList& list) {
    // The list is really refreshed before the shutdown, so chrome.exe is there to be throttled and
    // only a second look at the state can stop the step.
    list.refresh_processes(t.system.processes, t.system.clock, false);
    shutdown(t.module, t.system);
  };
  // The tick has to check again after the refresh. If it went by its first look, it would throttle
  // chrome.exe after the shutdown had restored everything, with no later step to undo it.
  t.tick();
  EXPECT_FALSE(t.control(chrome).efficiency_mode);
  EXPECT_EQ(t.control(chrome).priority_class, platform::priority_class::normal);
  const OptimizerData after = t.copy();
  EXPECT_FALSE(after.boost_active);
  EXPECT_FALSE(after.manual_boost);
  EXPECT_TRUE(after.throttled.empty());
  EXPECT_EQ(t.announced, 0);
}

TEST(BoostMonitor, APoisonedLockSkipsTheTick) {
  Module t;
  t.with([](OptimizerData& d) { d.manual_boost = true; });
  // A boost is wanted, so a tick with a working lock would refresh the list. That it stays empty
  // shows the tick giving up at the lock.
  poison(t.module);
  t.tick();
  EXPECT_TRUE(t.monitor_list.processes().empty());
  EXPECT_EQ(t.announced, 0);
  // The command reports the poisoned lock as an error the user can read; it neither waits nor
  // throws.
  EXPECT_FALSE(toggle_boost(t.module, t.system, true));
  EXPECT_EQ(toggle_boost(t.module, t.system, true).error(), "Оптимизатор занят");
}

TEST(BoostMonitor, RunsEveryTwoSecondsUntilShutdown) {
  Module t;
  // The monitor's sleep now ends only when the test moves the clock, so the period is checked
  // without real waiting.
  t.clock.set_auto_advance(false);
  t.add("chrome.exe");
  t.with([](OptimizerData& d) { d.manual_boost = true; });
  std::promise<void> first;
  auto announced_once = first.get_future();
  // This runs on the monitor thread and may be called more than once, but a promise takes a value
  // only once and throws on the second try. `done` lets just the first call through; the lambda is
  // mutable because it changes that flag.
  t.links.announce_change = [&first, done = false]() mutable {
    if (!std::exchange(done, true)) first.set_value();
  };
  start_optimizer(t.module, t.links);
  while (t.clock.sleepers() == 0) std::this_thread::yield();
  EXPECT_TRUE(t.copy().throttled.empty()) << "the first step comes after the first sleep";
  // The loop above made sure that the monitor is already asleep. Had the clock moved earlier, the
  // sleep would have begun from the later time and the wait below would not end.
  t.clock.advance(kMonitorPeriod);
  announced_once.wait();
  EXPECT_TRUE(t.copy().boost_active);
  // The shutdown must come before the end of the test: `first` is declared after `t` and so is
  // destroyed before it, while the monitor's callback still refers to `first`.
  shutdown(t.module, t.system);
  EXPECT_FALSE(t.module.monitor.running());
  EXPECT_FALSE(t.copy().boost_active);
}

TEST(ToggleBoost, OnTrimsAlwaysOffRestores) {
  Module t;
  const std::uint32_t chrome = t.add("chrome.exe", 8 << 20);
  // Trimming chrome.exe frees 2 << 20 = 2097152 bytes, which the message below shows as 2.0 МБ.
  platform::host::HostProcessControl::set_trim_frees(t.folder(), chrome, 2 << 20);
  auto on = toggle_boost(t.module, t.system, true);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->mode, "manual");
  EXPECT_EQ(on->message, "Буст активен (ручной режим): приглушено 1 фоновых процессов, освобождено 2.0 МБ ОЗУ.")
      << "trimRam is off, the manual start trims anyway";
  EXPECT_EQ(on->throttled_count, 1u);
  ASSERT_FALSE(on->hogs.empty());
  EXPECT_EQ(on->hogs.front().name, "chrome.exe");
  EXPECT_TRUE(on->hogs.front().currently_throttled);
  EXPECT_EQ(on->hogs.front().cpu_percent, 0.0f);

  auto off = toggle_boost(t.module, t.system, false);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->mode, "idle");
  EXPECT_EQ(off->message, "Ручной буст отключён. Приоритеты и питание восстановлены.");
  EXPECT_FALSE(t.control(chrome).efficiency_mode);

  // Off while nothing was on: the same text.
  t.with([](OptimizerData& d) { d.message.clear(); });
  // The message was cleared just before, so a match means this call wrote the text itself and did
  // not merely leave the old one in place.
  EXPECT_EQ(toggle_boost(t.module, t.system, false)->message, "Ручной буст отключён. Приоритеты и питание восстановлены.");
}

TEST(ToggleBoost, OffKeepsAnAutomaticBoostOfARunningGame) {
  Module t;
  t.add("chrome.exe");
  t.add("game.exe");
  // Two reasons for a boost now exist side by side: the running game and, from the next line on,
  // the manual switch. Taking away the second must leave the first in force.
  t.with([](OptimizerData& d) { d.config.auto_boost = true; });
  ASSERT_TRUE(toggle_boost(t.module, t.system, true));
  const std::string begun = t.copy().message;
  auto off = toggle_boost(t.module, t.system, false);
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->boost_active);
  EXPECT_EQ(off->mode, "auto");
  // The boost goes on without a restart, so its opening message stays and the text for a manual
  // boost switched off is not used. Only the mode changes.
  EXPECT_EQ(off->message, begun);
  EXPECT_EQ(off->throttled_count, 1u);
}

TEST(SetConfig, SavedNormalisedAndInForceAtOnce) {
  Module t;
  t.add("chrome.exe");
  t.add("game.exe");
  OptimizerConfig config = t.copy().config;
  config.auto_boost = true;
  // One name survives: "Chrome.exe" is lower-cased, "steam.exe" is protected, and "game.exe" is a
  // watched game and so cannot be throttled.
  config.throttle_apps = {"Chrome.exe", "steam.exe", "game.exe"};
  auto reply = set_config(t.module, t.system, config);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->config.throttle_apps, (std::vector<std::string>{"chrome.exe"}));
  EXPECT_TRUE(reply->boost_active) << "the new settings start the boost at once";
  // The file holds the cleaned lists, not the ones passed in, so a restart gives the same settings
  // as the reply.
  EXPECT_EQ(load_settings(), reply->config);

  config = reply->config;
  config.auto_boost = false;
  reply = set_config(t.module, t.system, config);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->boost_active);
  EXPECT_EQ(reply->message, "Буст завершён: приоритеты фона и план питания восстановлены.");
}

TEST(SetConfig, AFailedSaveKeepsTheSettings) {
  Module t;
  const OptimizerConfig before = t.copy().config;
  OptimizerConfig config = before;
  config.auto_boost = true;
  // Makes creating the file fail with error 28, the disk-full code whose text is expected below.
  t.state.fail_call("file.create", 28);
  auto reply = set_config(t.module, t.system, config);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "No space left on device (os error 28)");
  // The settings in memory change only if the file was written; otherwise a restart would silently
  // bring back the old ones.
  EXPECT_EQ(t.copy().config, before);
}

TEST(SetConfig, OverlappingCallsLeaveFileAndStateAlike) {
  Module t;
  std::vector<std::future<void>> calls;
  for (int i = 0; i < 8; ++i) {
    // `i` is captured by value because the loop goes on changing it while the calls run.
    calls.push_back(std::async(std::launch::async, [&t, i] {
      OptimizerConfig config = default_config();
      config.watched_games = {"game" + std::to_string(i) + ".exe"};
      (void)set_config(t.module, t.system, config);
    }));
  }
  for (auto& call : calls) call.get();
  // Which of the eight calls comes last is not fixed, so only agreement is checked. If saving and
  // storing were not one step, one call could write the file last while another set the state
  // last.
  EXPECT_EQ(load_settings(), t.copy().config);
}

TEST(Shutdown, UndoesEverythingTwiceSafely) {
  Module t;
  const std::uint32_t chrome = t.add("chrome.exe");
  // A starting priority other than normal shows that the shutdown puts back what was there before
  // and not a fixed class.
  platform::host::HostProcessControl::set_priority_class(t.folder(), chrome, platform::priority_class::above_normal);
  system_programs::powercfg_plans(t.folder(), system_programs::default_power_plans(), std::string(kBalancedGuid));
  t.with([](OptimizerData& d) { d.config.high_performance_power = true; });
  ASSERT_TRUE(toggle_boost(t.module, t.system, true));
  ASSERT_EQ(system_programs::powercfg_active(t.folder()), std::string(kHighPerformanceGuid));
  shutdown(t.module, t.system);
  // The second call finds nothing left to undo and must not disturb what the first restored. The
  // fixture's destructor makes a third.
  shutdown(t.module, t.system);
  EXPECT_EQ(system_programs::powercfg_active(t.folder()), std::string(kBalancedGuid));
  EXPECT_EQ(t.control(chrome).priority_class, platform::priority_class::above_normal);
  EXPECT_FALSE(t.control(chrome).efficiency_mode);
  const OptimizerData after = t.copy();
  EXPECT_FALSE(after.manual_boost);
  EXPECT_FALSE(after.boost_active);
  EXPECT_TRUE(t.module.stop_requested);
}

}  // namespace
}  // namespace optimizer_test
