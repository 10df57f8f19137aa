// The ScreenFit module in the assembled application, over real watchdog processes: profiles,
// session commands, lists, the geometry follow and the automatic profiles. The auto-profile
// thread is stopped so that each test drives its ticks itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "app/launcher.h"
#include "app/running.h"
#include "display_switcher/display_switcher.h"
#include "display_switcher/host/host_port.h"
#include "display_switcher/switcher.h"
#include "modules/screenfit/screenfit.h"
#include "build_paths.h"

namespace app_test {
namespace {

using screenfit::Config;
constexpr std::string_view kDisplayName = "\\\\.\\DISPLAY1";

// Every mode in these tests is for the first simulated display with scaling 0, so two configs
// differ only in width, height and refresh rate, and the == checks on profiles compare just those.
Config mode(std::uint32_t w, std::uint32_t h, std::uint32_t hz) { return Config{std::string(kDisplayName), w, h, hz, 0}; }

// A running application whose display sessions are held by real watchdog processes started from
// the built executable. The environment variable points those processes at this rig's state
// folder, so they change the same simulated display that shows() reads.
struct ScreenFitRig {
  ScreenFitRig() {
    screenfit::stop_screenfit(r.app);
    ::setenv("PYLARIX_PLATFORM_STATE", r.state.folder().c_str(), 1);
    // A watchdog accepts a parent only if its image path is the program's own. The test process is
    // therefore registered under that path; without it a watchdog would end with code 12 and no
    // apply could succeed.
    platform::host::SimulatedProcess self;
    self.pid = static_cast<std::uint32_t>(::getpid());
    self.image_path = std::string(platform::host::default_executable_path);
    r.state.add_process(self);
    // The switcher lives outside the rig and keeps a pointer to its member, so the rig must stay
    // in place for as long as the port is installed.
    display_switcher::process_switcher().install_port(&port);
  }
  ~ScreenFitRig() {
    (void)screenfit_stop();
    // Members are destroyed after this body, so the pointer is taken back while the port still
    // exists. A later test would otherwise start with a switcher pointing at a dead port.
    display_switcher::process_switcher().install_port(nullptr);
    ::unsetenv("PYLARIX_PLATFORM_STATE");
  }
  screenfit::ScreenFitState& state() { return r.app.state<screenfit::ScreenFitState>(); }
  // Asks the platform for the mode really set, not the module for what it believes. A display
  // without a current mode counts as not showing it.
  bool shows(std::uint32_t w, std::uint32_t h, std::uint32_t hz) {
    auto m = r.host.platform().displays.current_mode(kDisplayName);
    return m && m->width == w && m->height == h && m->frequency == hz;
  }
  // The lock lasts only for the return expression and the caller gets a copy, so a test can call
  // into the module right afterwards without holding it.
  std::string message() { return **state().message.lock(); }
  bool automatic() { return **state().auto_enabled.lock(); }
  // Replaces the list in memory only. screenfit.json keeps its old content until a command writes
  // it, which lets tests tell a written list from one merely set.
  void set_profiles(const screenfit::Profiles& profiles) { **state().profiles.lock() = profiles; }
  screenfit::Profiles profiles() { return **state().profiles.lock(); }
  std::string file() { return read_file(r.data / "screenfit.json"); }

  // Declared before the port, which is built from its host, and so also destroyed after it.
  Running r;
  display_switcher::HostPort port{r.host.platform(), r.host.state(), build_paths::pylarix_executable};
};

TEST(ScreenFitProfiles, SaveNeedsAConfirmedSessionAndNormalises) {
  ScreenFitRig rig;
  auto main = rig.r.page("main");
  // Listening starts before the first save, so the event read further down cannot be missed.
  ASSERT_TRUE(main->listen("settings-changed", 1));
  EXPECT_EQ(screenfit::screenfit_save_profile(rig.r.app, "cs2.exe").error(), "Сначала примените и подтвердите режим");
  // There is no session here either, yet the complaint is about the name: the name is checked
  // before the session.
  EXPECT_EQ(screenfit::screenfit_save_profile(rig.r.app, "cs2").error(), "Укажите имя процесса, например cs2.exe");
  rig.r.game_panel();
  // The window check belongs to the page command. The direct calls in these tests bypass it, so it
  // needs a call from another window's page.
  EXPECT_EQ(rig.r.page("game-panel")->call("screenfit_save_profile", json::Object{{"game", "cs2.exe"}}).value,
            json::Value("Требуется главное окно"));
  ASSERT_TRUE(screenfit::apply_blocking(rig.r.app, mode(1280, 720, 60), 0));
  EXPECT_TRUE(rig.shows(1280, 720, 60));
  // Applied is not enough: until the confirmation, the mode may still be taken back.
  EXPECT_EQ(screenfit::screenfit_save_profile(rig.r.app, "cs2.exe").error(), "Сначала примените и подтвердите режим");
  ASSERT_TRUE(screenfit::screenfit_confirm(rig.r.app));
  // The caller gives only a name; the mode comes from the confirmed session. Spaces are trimmed
  // and letters lowered, so "  CS2.EXE " is stored as cs2.exe.
  ASSERT_TRUE(screenfit::screenfit_save_profile(rig.r.app, "  CS2.EXE "));
  EXPECT_EQ(rig.file(), R"({"entries":{"cs2.exe":{"device":"\\\\.\\DISPLAY1","width":1280,"height":720,"hz":60,"scaling":0}}})");
  EXPECT_EQ(member(main->event().value_or(json::Value()), "event"), json::Value("settings-changed"));

  // Full: a new name is refused, an existing one is replaced.
  screenfit::Profiles full = rig.profiles();
  // g0.exe to g30.exe are 31 names, which with cs2.exe make the full 32.
  for (int i = 0; i < 31; ++i) full.entries["g" + std::to_string(i) + ".exe"] = mode(1920, 1080, 60);
  rig.set_profiles(full);
  EXPECT_EQ(screenfit::screenfit_save_profile(rig.r.app, "new.exe").error(), "Не более 32 профилей");
  // The entry set to 1920x1080 takes the session's 1280x720 and the count stays at 32, so the
  // limit applies to new names only.
  ASSERT_TRUE(screenfit::screenfit_save_profile(rig.r.app, "g0.exe"));
  EXPECT_EQ(rig.profiles().entries.at("g0.exe"), mode(1280, 720, 60));
  EXPECT_EQ(rig.profiles().entries.size(), 32u);

  // A failed write changes neither the file nor the list.
  const std::string before = rig.file();
  // The save reaches the file through a rename. When that fails the old file stays whole, and
  // g1.exe must keep 1920x1080 in memory too, or the two would disagree until the next write.
  rig.r.state.fail_call("file.rename", 5, 1);
  EXPECT_FALSE(screenfit::screenfit_save_profile(rig.r.app, "g1.exe"));
  EXPECT_EQ(rig.file(), before);
  EXPECT_EQ(rig.profiles().entries.at("g1.exe"), mode(1920, 1080, 60));
}

TEST(ScreenFitProfiles, DeleteOfAnAbsentNameStillWritesAndSwitchesAutoOff) {
  ScreenFitRig rig;
  auto main = rig.r.page("main");
  ASSERT_TRUE(main->listen("settings-changed", 1));
  rig.set_profiles(screenfit::Profiles{{{"cs2.exe", mode(1280, 720, 60)}}});
  ASSERT_TRUE(screenfit::screenfit_auto(rig.r.app, true));
  // Unlike save, delete takes the name as given, so CS2.exe does not match cs2.exe. The call still
  // succeeds, writes the list and announces the change.
  ASSERT_TRUE(screenfit::screenfit_delete_profile(rig.r.app, "CS2.exe"));
  EXPECT_FALSE(rig.automatic());
  EXPECT_EQ(rig.profiles().entries.size(), 1u);  // not normalised: cs2.exe stays
  // set_profiles touched memory only, so finding the name in the file proves that the list was
  // written afterwards.
  EXPECT_NE(rig.file().find("cs2.exe"), std::string::npos);
  EXPECT_EQ(member(main->event().value_or(json::Value()), "event"), json::Value("settings-changed"));
  ASSERT_TRUE(screenfit::screenfit_delete_profile(rig.r.app, "cs2.exe"));
  // Removing the last profile leaves a file with an empty list, not a missing file.
  EXPECT_EQ(rig.file(), R"({"entries":{}})");
}

TEST(ScreenFitProfiles, CloudRestoreEndsTheSessionEvenWithoutProfiles) {
  ScreenFitRig rig;
  ASSERT_TRUE(screenfit::apply_blocking(rig.r.app, mode(1280, 720, 60), 0));
  ASSERT_TRUE(screenfit::screenfit_auto(rig.r.app, true));
  // No profiles in the restored settings still means that the running session ends, its mode is
  // put back and automatic profiles go off.
  ASSERT_TRUE(screenfit::restore_profiles(rig.r.app, std::nullopt));
  EXPECT_TRUE(rig.shows(1920, 1080, 60));
  EXPECT_FALSE(rig.automatic());
  EXPECT_FALSE(**rig.state().session.lock());
  EXPECT_EQ(rig.message(), "Настройки восстановлены; автопрофили выключены");

  rig.set_profiles(screenfit::Profiles{{{"cs2.exe", mode(1280, 720, 60)}}});
  // Restored names are checked, not normalised: the capital in Game.exe refuses the whole set, and
  // the list in memory stays as it was.
  EXPECT_EQ(screenfit::restore_profiles(rig.r.app, screenfit::Profiles{{{"Game.exe", mode(1280, 720, 60)}}}).error(),
            "Некорректное имя процесса в профиле ScreenFit");
  EXPECT_TRUE(rig.profiles().entries.contains("cs2.exe"));
  // The restored set replaces the list instead of being merged into it: cs2.exe is gone and
  // dota2.exe is the one entry left.
  ASSERT_TRUE(screenfit::restore_profiles(rig.r.app, screenfit::Profiles{{{"dota2.exe", mode(1920, 1080, 144)}}}));
  EXPECT_EQ(rig.profiles().entries.size(), 1u);
  EXPECT_NE(rig.file().find("dota2.exe"), std::string::npos);
  EXPECT_EQ(screenfit::profiles_for_backup(rig.r.app)->entries.size(), 1u);
}

TEST(ScreenFitSession, ApplyRefusalsAndTheWatchdogsEnd) {
  ScreenFitRig rig;
  auto main = rig.r.page("main");
  ASSERT_TRUE(screenfit::screenfit_auto(rig.r.app, true));
  const json::Value good = json::Object{{"device", std::string(kDisplayName)}, {"width", 1280}, {"height", 720}, {"hz", 60}, {"scaling", 0}};
  // 1001 Hz is refused by the check of the values themselves, with a different message from the
  // driver's refusal below.
  const json::Value bad_hz = json::Object{{"device", std::string(kDisplayName)}, {"width", 1280}, {"height", 720}, {"hz", 1001}, {"scaling", 0}};
  EXPECT_EQ(main->call("screenfit_apply", json::Object{{"config", good}, {"target", "999"}}).value, json::Value("Игра закрыта: обновите окна"));
  EXPECT_EQ(main->call("screenfit_apply", json::Object{{"config", bad_hz}, {"target", ""}}).value, json::Value("Некорректный режим монитора"));
  EXPECT_TRUE(rig.automatic());  // refused before anything changed
  (void)rig.r.game_panel();
  EXPECT_EQ(rig.r.page("game-panel")->call("screenfit_apply", json::Object{{"config", good}, {"target", ""}}).value,
            json::Value("Требуется главное окно"));
  // These values pass that check, but the display does not offer 1024x600, so the refusal comes
  // from the attempt to switch. Automatic profiles are already off by then and stay off although
  // the apply failed.
  const json::Value unlisted = json::Object{{"device", std::string(kDisplayName)}, {"width", 1024}, {"height", 600}, {"hz", 60}, {"scaling", 0}};
  EXPECT_EQ(main->call("screenfit_apply", json::Object{{"config", unlisted}, {"target", ""}}).value,
            json::Value("Windows/драйвер отклонил режим ScreenFit (-3). Выберите доступный режим или масштабирование драйвера."));
  EXPECT_FALSE(rig.automatic());

  // Bound to a game: the game's end brings the mode back, and the status words it once.
  const platform::WindowHandle game = rig.r.state.add_game("game.exe", "Game");
  const std::uint32_t pid = rig.r.host.platform().desktop.window(game)->process_id;
  // The target is the window handle written as a decimal string, while the session is tied to the
  // process behind it; that is why the test also needs the process id.
  auto applied = main->call("screenfit_apply", json::Object{{"config", good}, {"target", std::to_string(game)}});
  ASSERT_TRUE(applied.ok) << json::write(applied.value);
  EXPECT_TRUE(rig.shows(1280, 720, 60));
  auto status = main->call("screenfit_status");
  EXPECT_EQ(member(status.value, "active"), json::Value(true));
  EXPECT_EQ(member(status.value, "secondsLeft"), json::Value(20));
  EXPECT_EQ(member(status.value, "message"), json::Value(std::string(screenfit::kConfirmPromptText)));
  rig.r.state.remove_process(pid);
  ASSERT_TRUE(eventually([&] { return rig.shows(1920, 1080, 60); }, 20s));
  // The display can be back before the watchdog process has ended, so the status is asked
  // repeatedly until it reports no session.
  ASSERT_TRUE(eventually([&] { return member(main->call("screenfit_status").value, "active") == json::Value(false); }, 20s));
  EXPECT_EQ(rig.message(), "ScreenFit завершён. Восстановление исходного режима выполнено.");
  EXPECT_FALSE(**rig.state().session.lock());
  EXPECT_EQ(main->call("screenfit_confirm").value, json::Value("Время подтверждения истекло"));
  // Restore without a session still succeeds and replaces the message about the finished one.
  ASSERT_TRUE(main->call("screenfit_restore").ok);
  EXPECT_EQ(rig.message(), "Исходный режим восстановлен. Автопрофили выключены.");
}

TEST(ScreenFitLists, MonitorsAndModes) {
  ScreenFitRig rig;
  platform::host::SimulatedDisplay first;
  first.description = std::string(600, 'd');
  // Five modes give three rows, sorted by width, height and then rate. The repeated 1920x1080
  // collapses, and so does the last entry, which differs from the third only in a field the list
  // does not show.
  first.modes = {{1920, 1080, 60, 32}, {1280, 720, 144, 32}, {1280, 720, 60, 32}, {1920, 1080, 60, 32}, {1280, 720, 60, 32, 0, 2}};
  platform::host::SimulatedDisplay mirror;
  mirror.name = "\\\\.\\DISPLAY2";
  mirror.mirroring = true;
  mirror.primary = false;
  rig.r.state.set_displays({first, mirror});
  auto monitors = screenfit::screenfit_monitors();
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 1u);
  // The 600-character description is cut to 512.
  EXPECT_EQ((*monitors)[0].name, std::string(512, 'd'));
  EXPECT_EQ(json::write(*screenfit::screenfit_modes(kDisplayName)),
            R"([{"width":1280,"height":720,"hz":60},{"width":1280,"height":720,"hz":144},{"width":1920,"height":1080,"hz":60}])");
  // Display names are compared with case, so the lower-case spelling is an unknown monitor. The
  // mirroring display gets the same answer, as it is left out of the monitor list.
  EXPECT_EQ(screenfit::screenfit_modes("\\\\.\\display1").error(), "Монитор отключён");
  EXPECT_EQ(screenfit::screenfit_modes("\\\\.\\DISPLAY2").error(), "Монитор отключён");
  EXPECT_EQ(rig.r.page("overlay")->call("screenfit_monitors").value, json::Value("Требуется главное окно"));
}

TEST(ScreenFitGeometry, FirstLookRecordsAndAChangeRunsTheFiveStepsInOrder) {
  ScreenFitRig rig;
  std::vector<std::string> steps;
  // The neighbours are replaced by recorders. Window changes are drained inside them, so moves
  // land in the same list as the callbacks and their relative order can be checked.
  auto& n = rig.state().neighbours;
  n.stop_zoom = [&](const shell::AppHandle&) { steps.push_back("zoom stopped"); };
  n.hide_panel = [&](const shell::AppHandle&) {
    steps.push_back("panel hidden");
    for (auto& change : rig.r.take_changes()) steps.push_back(change);
  };
  n.refresh_overlays = [&](const shell::AppHandle&) {
    for (auto& change : rig.r.take_changes()) steps.push_back(change);
    steps.push_back("overlays refreshed");
  };
  std::optional<screenfit::Geometry> remembered;
  screenfit::follow_display_geometry(rig.r.app, remembered);
  EXPECT_EQ(remembered, (screenfit::Geometry{0, 0, 1920, 1080}));
  screenfit::follow_display_geometry(rig.r.app, remembered);
  EXPECT_TRUE(steps.empty());

  (void)rig.r.take_changes();
  // No monitor at (0, 0) any more: the first is the primary one.
  rig.r.app.window_manager().set_monitors({{"\\\\.\\DISPLAY1", {100, 50}, {1280, 720}, 1.0}});
  (void)rig.r.take_changes();
  // Changes caused by replacing the monitors were discarded just above, so the steps hold only
  // what this call does.
  screenfit::follow_display_geometry(rig.r.app, remembered);
  // Both moves stand between hiding the panel and refreshing the overlays. The crosshair overlay
  // is only moved, since it keeps its 400x400 size, while the effects overlay is also resized to
  // cover the monitor.
  EXPECT_EQ(steps, (std::vector<std::string>{"zoom stopped", "panel hidden", "overlay moved", "effects-overlay moved",
                                             "effects-overlay resized", "overlays refreshed"}));
  auto crosshair = rig.r.overlay();
  // Centred on the new monitor: 100 + 880 / 2 = 540 across and 50 + 320 / 2 = 210 down.
  EXPECT_EQ(crosshair.position, (shell::PhysicalPosition{100 + (1280 - 400) / 2, 50 + (720 - 400) / 2}));
  auto focus = *rig.r.app.window("effects-overlay")->snapshot();
  EXPECT_EQ(focus.position, (shell::PhysicalPosition{100, 50}));
  EXPECT_EQ(focus.size, (shell::PhysicalSize{1280, 720}));
}

TEST(ScreenFitAuto, OneApplyPerSessionInListOrderAndARefusalOnce) {
  ScreenFitRig rig;
  rig.set_profiles(screenfit::Profiles{{{"a.exe", mode(1280, 720, 60)}, {"b.exe", mode(1920, 1080, 144)},
                                        {"c.exe", mode(1024, 600, 60)}}});
  // Carries what the ticks remember from one to the next, so the same object must be passed to all
  // of them; a fresh one would forget which process starts were already tried.
  screenfit::AutoProfiles kept;
  // A manual session blocks automatic ones.
  ASSERT_TRUE(screenfit::apply_blocking(rig.r.app, mode(1920, 1080, 144), 0));
  ASSERT_TRUE(screenfit::screenfit_auto(rig.r.app, true));
  // Started before a.exe, so the order of processes and the order of profile names disagree. The
  // capitals also show that process names match profiles without regard to case.
  const std::uint32_t b = rig.r.state.add_process({0, 0, "B.EXE", "C:\\Games\\B.EXE"});
  const std::uint32_t a = rig.r.state.add_process({0, 0, "a.exe", "C:\\Games\\a.exe"});
  screenfit::auto_profile_tick(rig.r.app, kept);
  EXPECT_TRUE(rig.shows(1920, 1080, 144));
  ASSERT_TRUE(screenfit::restore_blocking(rig.r.app));
  ASSERT_TRUE(screenfit::screenfit_auto(rig.r.app, true));

  // B.EXE comes first in the list.
  screenfit::auto_profile_tick(rig.r.app, kept);
  EXPECT_TRUE(rig.shows(1920, 1080, 144));
  EXPECT_EQ(rig.message(), "Автопрофиль: b.exe. После выхода режим восстановится.");
  auto status = screenfit::screenfit_status(rig.r.app);
  // An automatic session confirms itself, so there is no countdown to report.
  EXPECT_TRUE(status->confirmed);
  EXPECT_EQ(status->seconds_left, 0u);
  screenfit::auto_profile_tick(rig.r.app, kept);  // a session runs: nothing more
  EXPECT_TRUE(rig.shows(1920, 1080, 144));

  rig.r.state.remove_process(b);
  ASSERT_TRUE(eventually([&] { return !screenfit::screenfit_status(rig.r.app)->active; }, 20s));
  EXPECT_TRUE(rig.shows(1920, 1080, 60));
  // a.exe has been running all along. Being passed over during the other session did not use up
  // its one attempt, so it gets its mode now.
  screenfit::auto_profile_tick(rig.r.app, kept);
  EXPECT_TRUE(rig.shows(1280, 720, 60));
  EXPECT_EQ(rig.message(), "Автопрофиль: a.exe. После выхода режим восстановится.");
  rig.r.state.remove_process(a);
  ASSERT_TRUE(eventually([&] { return !screenfit::screenfit_status(rig.r.app)->active; }, 20s));

  // A mode the driver refuses is tried once per process start.
  rig.r.state.add_process({0, 0, "c.exe", "C:\\Games\\c.exe"});
  screenfit::auto_profile_tick(rig.r.app, kept);
  EXPECT_EQ(rig.message(), "Windows/драйвер отклонил режим ScreenFit (-3). Выберите доступный режим или масштабирование драйвера.");
  **rig.state().message.lock() = "seen";
  // c.exe is still the same process start, so this tick attempts nothing and leaves the marker
  // message alone.
  screenfit::auto_profile_tick(rig.r.app, kept);
  EXPECT_EQ(rig.message(), "seen");
  // A refused automatic apply leaves automatic profiles on, whereas a refused apply by the user
  // switches them off.
  EXPECT_TRUE(rig.automatic());
}

}  // namespace
}  // namespace app_test
