// Frame-rate capture in the real executable: a scripted game measured from the main page, and
// nothing of PresentMon left once collection stops or the program exits.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/launcher.h"
#include "app/page.h"
#include "platform/host/host_platform.h"
#include "presentmon/script.h"
#include "shell/client.h"

namespace app_test {
namespace {

using platform::host::TestState;
namespace pm = presentmon_script;

std::string token_of(const Pylarix& app, const std::string& label) {
  return shell_test::token_of(*member(app.window(label), "url").as_string());
}

double number(const json::Value& status, const char* key) {
  const json::Value v = member(status, key);
  if (auto d = v.as_double()) return *d;
  if (auto u = v.as_unsigned()) return static_cast<double>(*u);
  return -1;
}

// The PresentMon children of a program: processes whose parent it is.
bool has_children(pid_t parent) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != "Z") return true;
  }
  return false;
}

TEST(FrameCapture, ScriptedGameMeasuredFromTheMainPage) {
  TestState state;
  auto window = state.add_game("game.exe", "Scripted Game");
  platform::host::HostPlatform host(platform::host::StateFolder(state.folder()));
  const std::uint32_t pid = host.platform().desktop.window(window)->process_id;
  // 60 fps with a spike every hundredth frame.
  pm::add_game(state.state(), {pid, "game.exe", 0x2000, "33.333,16.667*99"});

  Pylarix app(state, {"--tray"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {});

  auto targets = main.call("frame_targets");
  ASSERT_TRUE(targets.ok) << json::write(targets.value);
  ASSERT_EQ(targets.value.as_array()->size(), 1u) << json::write(targets.value);
  EXPECT_EQ(member(targets.value.as_array()->at(0), "title"), json::Value("Scripted Game"));
  EXPECT_EQ(member(targets.value.as_array()->at(0), "process"), json::Value("game.exe"));

  auto started = main.call("frame_start", json::Object{{"pid", static_cast<std::uint64_t>(pid)}});
  ASSERT_TRUE(started.ok) << json::write(started.value) << app.standard_error();
  json::Value status;
  ASSERT_TRUE(eventually([&] {
    status = main.call("frame_status").value;
    return number(status, "samples") >= 100;
  }, 2s)) << json::write(status);
  EXPECT_EQ(member(status, "running"), json::Value(true));
  EXPECT_EQ(member(status, "target"), json::Value("Scripted Game"));
  EXPECT_NEAR(number(status, "fps"), 59.4, 1.0);
  EXPECT_NEAR(number(status, "low1"), 30.0, 0.01);

  auto stopped = main.call("frame_stop");
  ASSERT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.value, json::Value());
  status = main.call("frame_status").value;
  EXPECT_EQ(member(status, "running"), json::Value(false));
  EXPECT_EQ(member(status, "message"), json::Value("Мониторинг FPS выключен"));
  EXPECT_FALSE(has_children(app.pid()));
  EXPECT_TRUE(pm::open_sessions(state.state()).empty());

  // Only the main window and the game panel may ask.
  Page overlay(app.port(), token_of(app, "overlay"), {});
  EXPECT_EQ(overlay.call("frame_status").value, json::Value("Окно управления требуется"));
  EXPECT_EQ(app.quit(), 0);
}

TEST(FrameCapture, ExitEndsTheRunAndClosesItsSession) {
  TestState state;
  auto window = state.add_game("game.exe", "Game");
  platform::host::HostPlatform host(platform::host::StateFolder(state.folder()));
  const std::uint32_t pid = host.platform().desktop.window(window)->process_id;
  pm::add_game(state.state(), {pid, "game.exe", 0x2000, "16.667"});
  Pylarix app(state, {});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {});
  // A metrics view on screen: without a consumer the metrics thread ends automatic collection.
  ASSERT_TRUE(main.call("metrics_panel_visibility", json::Object{{"visible", true}}).ok);
  ASSERT_TRUE(main.call("frame_start_auto").ok);
  ASSERT_TRUE(eventually([&] { return member(main.call("frame_status").value, "target") == json::Value("game.exe"); }))
      << json::write(main.call("frame_status").value);
  ASSERT_EQ(pm::open_sessions(state.state()).size(), 1u);
  EXPECT_EQ(app.quit(), 0);
  EXPECT_TRUE(pm::open_sessions(state.state()).empty());
}

TEST(FrameCapture, EmergencyHideStopsCollection) {
  TestState state;
  Pylarix app(state, {});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  Page main(app.port(), token_of(app, "main"), {});
  ASSERT_TRUE(main.call("metrics_panel_visibility", json::Object{{"visible", true}}).ok);
  ASSERT_TRUE(main.call("frame_start_auto").ok);
  ASSERT_EQ(member(main.call("frame_status").value, "running"), json::Value(true));
  app.control(json::Object{{"op", "tray_menu"}, {"id", "pylar-main"}, {"item", "velk-hide"}});
  ASSERT_TRUE(eventually([&] { return member(main.call("frame_status").value, "running") == json::Value(false); }));
  EXPECT_TRUE(eventually([&] { return pm::open_sessions(state.state()).empty(); }));
  EXPECT_EQ(app.quit(), 0);
}

}  // namespace
}  // namespace app_test
