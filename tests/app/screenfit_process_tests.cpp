// The ScreenFit watchdog as a real process: its command line, its parent check, and the display
// always put back, whichever process is killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>

#include "app/launcher.h"
#include "app/page.h"
#include "app/roles.h"
#include "display_switcher/host/host_port.h"
#include "display_switcher/switcher.h"
#include "platform/host/host_platform.h"
#include "build_paths.h"

extern char** environ;

namespace app_test {
namespace {

using platform::host::TestState;
const std::u16string kDisplay = u"\\\\.\\DISPLAY1";
constexpr std::string_view kDisplayNarrow = "\\\\.\\DISPLAY1";
constexpr std::string_view kWatchdogToken = "00112233445566778899aabbccddeeff";

platform::DisplayMode shown(TestState& state) {
  return *platform::host::HostDisplays(state.state()).current_mode(kDisplayNarrow);
}
bool shows(TestState& state, std::uint32_t width, std::uint32_t height, std::uint32_t hz) {
  const platform::DisplayMode mode = shown(state);
  return mode.width == width && mode.height == height && mode.frequency == hz;
}
// A process that has ended (a zombie counts) or never was.
bool process_gone(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

void set_mode_by_hand(TestState& state, std::uint32_t width, std::uint32_t height, std::uint32_t hz) {
  platform::DisplayMode mode{width, height, hz, 32};
  mode.fields = platform::mode_field::width | platform::mode_field::height | platform::mode_field::frequency;
  ASSERT_EQ(platform::host::HostDisplays(state.state()).change_mode(kDisplayNarrow, mode, 0), 0);
}

TEST(WatchdogRole, BadCommandLines) {
  const std::vector<std::string> good = {"pylarix", "--screenfit-watchdog", "\\\\.\\DISPLAY1", "1280", "720", "60", "0",
                                         "0", "1", std::string(kWatchdogToken)};
  struct Case {
    const char* what;
    std::size_t position;  // 0: drop the last argument, 99: add one
    std::string value;
  };
  for (const Case& c : {Case{"nine arguments", 0, ""}, Case{"eleven arguments", 99, "x"}, Case{"negative width", 3, "-1"},
                        Case{"width past 32 bits", 4, "4294967296"}, Case{"fraction", 5, "60.0"},
                        Case{"empty game id", 7, ""}, Case{"hex parent", 8, "0x10"}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = good;
    if (c.position == 0) {
      args.pop_back();
    } else if (c.position == 99) {
      args.push_back(c.value);
    } else {
      args[c.position] = c.value;
    }
    EXPECT_EQ(app::screenfit_watchdog_entry(args), 20);
  }
  EXPECT_EQ(app::parse_u32("4294967295"), 4294967295u);
  EXPECT_EQ(app::parse_u32("+7"), 7u);
  EXPECT_EQ(app::screenfit_watchdog_entry(std::vector<std::string>{"pylarix", "--Screenfit-watchdog"}), std::nullopt);
}

// The application's side in this process: this test lends its process the program's image path,
// so the watchdogs it starts from the real executable take it for their parent.
struct RealWatchdog : ::testing::Test {
  RealWatchdog() {
    ::setenv("PYLARIX_PLATFORM_STATE", state.folder().c_str(), 1);
    platform::host::SimulatedProcess self;
    self.pid = static_cast<std::uint32_t>(::getpid());
    self.name = "pylarix.exe";
    self.image_path = std::string(platform::host::default_executable_path);
    state.add_process(self);
  }
  ~RealWatchdog() override {
    (void)switcher.stop();
    ::unsetenv("PYLARIX_PLATFORM_STATE");
  }
  std::uint32_t watchdog_pid() {
    auto record = display_switcher::script::kept_session(state.state());
    return record ? record->watchdog_pid : 0;
  }

  TestState state;
  platform::host::HostPlatform host{platform::host::StateFolder(state.folder())};
  display_switcher::HostPort port{host.platform(), host.state(), build_paths::pylarix_executable};
  display_switcher::Switcher switcher{&port};
};

TEST_F(RealWatchdog, SecondStartSwitchesFromTheRestoredMode) {
  ASSERT_EQ(switcher.apply(kDisplay, 1280, 720, 60, 0, 0), 0);
  EXPECT_TRUE(shows(state, 1280, 720, 60));
  ASSERT_EQ(switcher.apply(kDisplay, 1920, 1080, 144, 0, 0), 0);
  EXPECT_TRUE(shows(state, 1920, 1080, 144));
  EXPECT_EQ(switcher.stop(), 0);
  EXPECT_TRUE(shows(state, 1920, 1080, 60));
  EXPECT_FALSE(display_switcher::script::kept_session(state.state()));
}

TEST_F(RealWatchdog, UnconfirmedModeComesBackOnTheScaledClock) {
  display_switcher::script::set_time_scale(state.state(), 40);  // 20 s in half a second
  display_switcher::HostPort fast(host.platform(), host.state(), build_paths::pylarix_executable);
  switcher.install_port(&fast);
  ASSERT_EQ(switcher.apply(kDisplay, 1280, 720, 60, 0, 0), 0);
  EXPECT_TRUE(eventually([&] { return !switcher.poll().active; }, 20s));
  EXPECT_EQ(switcher.exit_code(), 0);
  EXPECT_TRUE(shows(state, 1920, 1080, 60));
  switcher.install_port(&port);
}

TEST_F(RealWatchdog, ModeChangedByHandDuringTheHoldIsLeftAlone) {
  ASSERT_EQ(switcher.apply(kDisplay, 1280, 720, 60, 0, 0), 0);
  ASSERT_EQ(switcher.confirm(), 0);
  set_mode_by_hand(state, 1920, 1080, 144);
  EXPECT_EQ(switcher.stop(), 0);
  EXPECT_TRUE(shows(state, 1920, 1080, 144));
}

// The watchdog killed while it holds its mode: the switcher notices its end at the first look,
// puts the previous mode back from the record the watchdog kept, and the next start works at once.
TEST_F(RealWatchdog, KilledWatchdogsModeComesBackAtTheFirstLook) {
  ASSERT_EQ(switcher.apply(kDisplay, 1280, 720, 60, 0, 0), 0);
  ASSERT_EQ(switcher.confirm(), 0);
  const std::uint32_t pid = watchdog_pid();
  ASSERT_NE(pid, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return !switcher.poll().active; }, 20s));
  EXPECT_TRUE(shows(state, 1920, 1080, 60));
  EXPECT_FALSE(display_switcher::script::kept_session(state.state()));
  EXPECT_EQ(switcher.exit_code(), 0) << "the restore stands for the exit code it never gave";
  ASSERT_EQ(switcher.apply(kDisplay, 1920, 1080, 144, 0, 0), 0);
  EXPECT_TRUE(shows(state, 1920, 1080, 144));
  EXPECT_EQ(switcher.stop(), 0);
  EXPECT_TRUE(shows(state, 1920, 1080, 60));

  // Killed again, and the mode changed by hand before anyone looks: that mode stays.
  ASSERT_EQ(switcher.apply(kDisplay, 1280, 720, 60, 0, 0), 0);
  ASSERT_EQ(::kill(static_cast<pid_t>(watchdog_pid()), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return process_gone(watchdog_pid()); }, 20s));
  set_mode_by_hand(state, 1920, 1080, 144);
  EXPECT_FALSE(switcher.poll().active);
  EXPECT_TRUE(shows(state, 1920, 1080, 144));
  EXPECT_EQ(switcher.stop(), 0);
}

TEST_F(RealWatchdog, NextStartOfTheApplicationRestoresAKilledWatchdogsMode) {
  ASSERT_EQ(switcher.apply(kDisplay, 1280, 720, 60, 0, 0), 0);
  const std::uint32_t pid = watchdog_pid();
  ASSERT_NE(pid, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  // Nobody here looks at the session: the killed watchdog's record is all there is.
  ASSERT_TRUE(eventually([&] { return process_gone(pid); }, 20s));
  ASSERT_TRUE(shows(state, 1280, 720, 60));

  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  EXPECT_TRUE(shows(state, 1920, 1080, 60));
  EXPECT_FALSE(display_switcher::script::kept_session(state.state()));
  EXPECT_EQ(app.quit(), 0);
}

// A process to stand for the application: it lives until killed.
struct StandIn {
  StandIn() {
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "300";
    char* argv[] = {sleep_path, seconds, nullptr};
    if (::posix_spawn(&pid, sleep_path, nullptr, nullptr, argv, environ) != 0) pid = -1;
  }
  ~StandIn() {
    if (pid > 0) kill();
  }
  void kill() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  pid_t pid = -1;
};

struct DirectWatchdog : RealWatchdog {
  DirectWatchdog() {
    for (const char* suffix : {"applied", "failed", "confirm", "stop"}) {
      auto made = host.platform().kernel_objects.create_event(display_switcher::event_name(kWatchdogToken, suffix),
                                                              platform::EventReset::manual, false);
      if (made) events.push_back(std::move(made->handle));
    }
  }
  std::unique_ptr<Pylarix> start(std::uint32_t parent) {
    return std::make_unique<Pylarix>(state, std::vector<std::string>{"--screenfit-watchdog", std::string(kDisplayNarrow), "1280",
                                                                      "720", "60", "0", "0", std::to_string(parent),
                                                                      std::string(kWatchdogToken)});
  }
  bool is_set(std::size_t index) { return *events[index]->wait(0ms); }
  std::vector<std::unique_ptr<platform::NamedEvent>> events;  // applied, failed, confirm, stop
};

TEST_F(DirectWatchdog, ParentOfAnotherProgramEndsWithTwelve) {
  StandIn other;  // a process not lent the program's image path
  ASSERT_GT(other.pid, 0);
  auto watchdog = start(static_cast<std::uint32_t>(other.pid));
  EXPECT_EQ(watchdog->wait_exit(), 12);
  EXPECT_TRUE(is_set(1));
  EXPECT_FALSE(is_set(0));
  EXPECT_TRUE(shows(state, 1920, 1080, 60));
}

TEST_F(DirectWatchdog, KilledParentsModeIsPutBack) {
  StandIn parent;
  ASSERT_GT(parent.pid, 0);
  platform::host::SimulatedProcess lent;
  lent.pid = static_cast<std::uint32_t>(parent.pid);
  lent.image_path = std::string(platform::host::default_executable_path);
  state.add_process(lent);
  auto watchdog = start(static_cast<std::uint32_t>(parent.pid));
  ASSERT_TRUE(eventually([&] { return is_set(0); }, 20s)) << watchdog->standard_error();
  ASSERT_TRUE(shows(state, 1280, 720, 60));
  ASSERT_TRUE(events[2]->set());  // confirmed: only the parent's end brings the mode back now
  parent.kill();
  EXPECT_EQ(watchdog->wait_exit(), 0);
  EXPECT_TRUE(shows(state, 1920, 1080, 60));
}

const json::Value kSmallMode =
    json::Object{{"device", std::string(kDisplayNarrow)}, {"width", 1280}, {"height", 720}, {"hz", 60}, {"scaling", 0}};

TEST(ScreenFitProgram, ProfiledGameHasItsModeWhileItRuns) {
  TestState state;
  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {});
  ASSERT_TRUE(main.call("screenfit_apply", json::Object{{"config", kSmallMode}, {"target", ""}}).ok);
  ASSERT_TRUE(main.call("screenfit_confirm").ok);
  ASSERT_TRUE(main.call("screenfit_save_profile", json::Object{{"game", "Game.exe"}}).ok);
  ASSERT_TRUE(main.call("screenfit_restore").ok);
  ASSERT_TRUE(shows(state, 1920, 1080, 60));
  ASSERT_TRUE(main.call("screenfit_auto", json::Object{{"enabled", true}}).ok);

  const std::uint32_t game = state.add_process({0, 0, "game.exe", "C:\\Games\\game.exe"});
  EXPECT_TRUE(eventually([&] { return shows(state, 1280, 720, 60); }));
  // The automatic session confirms right after the switch; the display may show the mode first.
  json::Value status;
  EXPECT_TRUE(eventually([&] {
    status = main.call("screenfit_status").value;
    return member(status, "confirmed") == json::Value(true);
  }));
  EXPECT_EQ(member(status, "message"), json::Value("Автопрофиль: game.exe. После выхода режим восстановится."));
  state.remove_process(game);
  EXPECT_TRUE(eventually([&] { return shows(state, 1920, 1080, 60); }));
  EXPECT_EQ(app.quit(), 0);
}

TEST(ScreenFitProgram, KilledApplicationsModeIsPutBack) {
  TestState state;
  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  {
    Page main(app.port(), token_of(app, "main"), {});
    ASSERT_TRUE(main.call("screenfit_apply", json::Object{{"config", kSmallMode}, {"target", ""}}).ok);
    ASSERT_TRUE(main.call("screenfit_confirm").ok);
  }
  ASSERT_TRUE(shows(state, 1280, 720, 60));
  ASSERT_EQ(::kill(app.pid(), SIGKILL), 0);
  ASSERT_TRUE(app.wait_exit().has_value());
  EXPECT_TRUE(eventually([&] { return shows(state, 1920, 1080, 60); }, 20s));
  EXPECT_TRUE(eventually([&] { return !display_switcher::script::kept_session(state.state()); }, 20s));
}

// The watchdog killed at random moments of its hold while the application runs: the application
// notices its end by itself (nobody asks for the status), puts the previous mode back at once, the
// status says the session ended with the mode restored, and the next apply works the first time.
TEST(ScreenFitProgram, AWatchdogKilledWhileTheApplicationRunsHasItsModeBackAtOnce) {
  TestState state;
  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {});
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  constexpr int kRounds = 10;
  int restored = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    auto applied = main.call("screenfit_apply", json::Object{{"config", kSmallMode}, {"target", ""}});
    ASSERT_TRUE(applied.ok) << "the apply after a killed watchdog: " << json::write(applied.value);
    ASSERT_TRUE(shows(state, 1280, 720, 60));
    if (random() % 2) {
      ASSERT_TRUE(main.call("screenfit_confirm").ok);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 300'000));
    auto record = display_switcher::script::kept_session(state.state());
    ASSERT_TRUE(record);
    ASSERT_EQ(::kill(static_cast<pid_t>(record->watchdog_pid), SIGKILL), 0);
    const bool back = eventually([&] { return shows(state, 1920, 1080, 60); }, 20s);
    EXPECT_TRUE(back);
    // The record goes once the mode is back.
    EXPECT_TRUE(eventually([&] { return !display_switcher::script::kept_session(state.state()); }, 20s));
    const json::Value status = main.call("screenfit_status").value;
    EXPECT_EQ(member(status, "active"), json::Value(false));
    EXPECT_EQ(member(status, "message"), json::Value("ScreenFit завершён. Восстановление исходного режима выполнено."));
    restored += back;
  }
  ASSERT_TRUE(main.call("screenfit_apply", json::Object{{"config", kSmallMode}, {"target", ""}}).ok);
  ASSERT_TRUE(main.call("screenfit_restore").ok);
  EXPECT_TRUE(shows(state, 1920, 1080, 60));
  EXPECT_EQ(app.quit(), 0);
  std::printf("ScreenFit watchdog kill campaign: %d/%d rounds restored (seed %u)\n", restored, kRounds, seed);
}

// The watchdog's restore refused by the system (exit code 19): the restore says it failed, and so
// does every status after it, while the display still shows the applied mode.
TEST(ScreenFitProgram, AFailedRestoreIsNotReportedAsARestoredMode) {
  TestState state;
  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {});
  ASSERT_TRUE(main.call("screenfit_apply", json::Object{{"config", kSmallMode}, {"target", ""}}).ok);
  ASSERT_TRUE(main.call("screenfit_confirm").ok);
  state.fail_call("displays.change_mode", -1, 1);
  auto restored = main.call("screenfit_restore");
  EXPECT_FALSE(restored.ok);
  EXPECT_EQ(restored.value, json::Value("Не удалось восстановить режим. Проверьте параметры экрана Windows."));
  EXPECT_TRUE(shows(state, 1280, 720, 60));
  for (int poll = 0; poll < 2; ++poll) {
    const json::Value status = main.call("screenfit_status").value;
    EXPECT_EQ(member(status, "active"), json::Value(false));
    EXPECT_EQ(member(status, "message"), json::Value("Не удалось восстановить режим. Проверьте параметры экрана Windows."));
  }
  // The next session starts from the mode the display shows, and its restore works.
  ASSERT_TRUE(main.call("screenfit_apply", json::Object{{"config", kSmallMode}, {"target", ""}}).ok);
  ASSERT_TRUE(main.call("screenfit_restore").ok);
  EXPECT_TRUE(shows(state, 1280, 720, 60));
  EXPECT_EQ(app.quit(), 0);
}

}  // namespace
}  // namespace app_test
