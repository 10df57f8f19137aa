// The zoom in the real executable: the native visual engine over a scripted game window, driven
// by the main window's commands and the simulated keyboard, its lens drawn on Vulkan.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "app/fetched_png.h"
#include "app/launcher.h"
#include "app/main_channel.h"
#include "app/scripted_game.h"
#include "modules/fps_broker/channel.h"
#include "platform/keyboard.h"
#include "shell/client.h"
#include "visual_engine/reference/shader_reference.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using platform::host::TestState;

constexpr std::uint32_t kF8 = platform::vk::f1 + 7;  // the default zoom key

struct ZoomProgram : ProgramWithMain {
  explicit ZoomProgram(TestState& state, std::vector<std::string> env = {})
      : ProgramWithMain(state, "pylarix-zoom", std::move(env)) {}

  // The stored settings with the lens switched on.
  json::Value zoom_settings() {
    auto stored = main.call("get_zoom_settings");
    if (!stored.ok) throw std::runtime_error(json::write(stored.value));
    json::Object config = *stored.value.as_object();
    config["zoom"] = true;
    return config;
  }
  shell_test::Channel::Reply start(const std::string& target) {
    return main.call("start_visual_capture", json::Object{{"target", target}, {"config", zoom_settings()}});
  }
  json::Value status() {
    auto status = main.call("get_visual_capture_status");
    if (!status.ok) throw std::runtime_error(json::write(status.value));
    return status.value;
  }
  bool status_is(const char* key, const json::Value& wanted) {
    return eventually([&] { return member(status(), key) == wanted; });
  }
  std::uint64_t frames() { return *member(status(), "frames").as_unsigned(); }
};

struct ZoomProcess : ::testing::Test {
  void SetUp() override {
    game = add_small_screen_game(state, "game.exe", "Game");  // borderless over the whole primary monitor
    state.set_foreground(game);
  }
  TestState state;
  platform::WindowHandle game = 0;
};

TEST_F(ZoomProcess, AStartOverTheGameRunsTheEngineTheKeyZoomsAndTheStopLeavesNothing) {
  ZoomProgram program(state);
  ASSERT_TRUE(program.main.call("experience_set", json::Object{{"mode", "story"}}).ok);
  auto targets = program.main.call("get_visual_capture_targets");
  ASSERT_TRUE(targets.ok);
  ASSERT_EQ(targets.value.as_array()->size(), 1u) << json::write(targets.value);
  const std::string id = *member(targets.value.as_array()->front(), "id").as_string();
  EXPECT_EQ(id, std::to_string(game));
  EXPECT_EQ(member(targets.value.as_array()->front(), "process"), json::Value("game.exe"));
  const std::size_t threads_before = program.threads();

  auto started = program.start(id);
  ASSERT_TRUE(started.ok) << json::write(started.value);
  EXPECT_TRUE(started.value.is_null());
  EXPECT_TRUE(program.status_is("message", "Zoom ready: use the assigned key")) << json::write(program.status());
  json::Value status = program.status();
  EXPECT_EQ(member(status, "running"), json::Value(true));
  EXPECT_GT(program.threads(), threads_before) << "no worker";
  EXPECT_EQ(member(status, "zooming"), json::Value(false));
  EXPECT_EQ(member(status, "frames"), json::Value(0));

  // The zoom key held in the game: the lens engages and the engine presents frames.
  state.set_key(kF8, true);
  EXPECT_TRUE(program.status_is("zooming", json::Value(true))) << json::write(program.status());
  EXPECT_TRUE(program.status_is("message", "Zoom active"));
  EXPECT_TRUE(eventually([&] { return program.frames() > 3; }));
  // A frame older than 50 ms hides the lens until the next one shows it: on a loaded machine the
  // status may be read between the two.
  EXPECT_TRUE(program.status_is("visible", json::Value(true))) << json::write(program.status());
  EXPECT_GT(member(program.status(), "scale").to_double(), 1.0);
  state.set_key(kF8, false);
  EXPECT_TRUE(program.status_is("zooming", json::Value(false)));

  // Away from the game: the engine waits and shows nothing.
  platform::WindowInfo browser;
  browser.title = "Browser";
  browser.process_id = 4242;
  browser.visible = true;
  browser.rect = {0, 0, 800, 600};
  state.set_foreground(state.add_window(browser));
  EXPECT_TRUE(program.status_is("message", "Waiting for the selected borderless game"));
  EXPECT_EQ(member(program.status(), "visible"), json::Value(false));

  auto stopped = program.main.call("stop_visual_capture");
  ASSERT_TRUE(stopped.ok);
  status = program.status();
  EXPECT_EQ(member(status, "running"), json::Value(false)) << json::write(status);
  EXPECT_EQ(member(status, "visible"), json::Value(false));
  EXPECT_EQ(member(status, "zooming"), json::Value(false));
  // The stop joins the engine's threads: once they have left the process nothing is left that
  // could present, whatever the game and the keys do next.
  EXPECT_TRUE(eventually([&] { return program.threads() == threads_before; }))
      << "the engine's threads outlived the stop";
  const std::uint64_t frames = program.frames();
  state.set_foreground(game);
  state.set_key(kF8, true);
  EXPECT_EQ(member(program.status(), "running"), json::Value(false));
  EXPECT_EQ(program.frames(), frames) << "a stopped engine presented";
  EXPECT_EQ(program.app.quit(), 0);
}

TEST_F(ZoomProcess, TheEnginesOwnRefusalIsTheStartsAnswerAndAWindowGoneIsRefusedFirst) {
  ZoomProgram program(state);
  ASSERT_TRUE(program.main.call("experience_set", json::Object{{"mode", "story"}}).ok);
  // A game in a window smaller than the monitor: the engine itself refuses it.
  const platform::WindowHandle small = state.add_game("small.exe", "Small", {10, 10, 200, 120});
  auto refused = program.start(std::to_string(small));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, json::Value("Use a borderless game on the primary monitor"));
  EXPECT_EQ(member(program.status(), "running"), json::Value(false));
  EXPECT_EQ(member(program.status(), "error"), json::Value(-1));

  state.remove_window(small);
  EXPECT_EQ(program.start(std::to_string(small)).value, json::Value("Выберите открытое окно игры"));
}

TEST_F(ZoomProcess, TheExitStopsARunningEngine) {
  ZoomProgram program(state);
  ASSERT_TRUE(program.main.call("experience_set", json::Object{{"mode", "story"}}).ok);
  ASSERT_TRUE(program.start(std::to_string(game)).ok);
  ASSERT_TRUE(program.status_is("running", json::Value(true)));
  state.set_key(kF8, true);
  ASSERT_TRUE(eventually([&] { return program.frames() > 0; }));
  EXPECT_EQ(program.app.quit(), 0);
}

// The lens's last drawn present as the control channel answers it.
struct DrawnLens {
  Png picture, source;
  visual_engine::SettingsSlots settings{};
};

std::optional<DrawnLens> last_lens_present(const Pylarix& app) {
  const json::Value answer = app.control(json::Object{{"op", "zoom_last_present"}});
  if (!answer.as_object()) return std::nullopt;
  const auto bytes = [&](const char* key) { return fps_broker::base64_decode(*member(answer, key).as_string()).value(); };
  DrawnLens present{decode_png(bytes("picture")), decode_png(bytes("source")), {}};
  const std::string settings = bytes("settings");
  if (settings.size() != sizeof present.settings) throw std::runtime_error("settings of " + std::to_string(settings.size()));
  std::memcpy(present.settings.data(), settings.data(), settings.size());
  return present;
}

// The largest difference of any channel of any pixel, in 1/255.
float worst_difference(const visual_engine::reference::Picture& a, const visual_engine::reference::Picture& b) {
  float worst = 0;
  for (std::size_t i = 0; i < a.texels.size(); ++i) {
    const auto p = a.texels[i], q = b.texels[i];
    worst = std::max({worst, std::fabs(p.r - q.r), std::fabs(p.g - q.g), std::fabs(p.b - q.b), std::fabs(p.a - q.a)});
  }
  return worst * 255;
}

TEST_F(ZoomProcess, TheRunningProgramDrawsTheLensAsTheReferenceDoes) {
  namespace ref = visual_engine::reference;
  ZoomProgram program(state);
  ASSERT_TRUE(program.main.call("experience_set", json::Object{{"mode", "story"}}).ok);
  const double scale = member(program.zoom_settings(), "scale").to_double();
  ASSERT_GT(scale, 1.0);
  ASSERT_TRUE(program.start(std::to_string(game)).ok);
  ASSERT_TRUE(program.status_is("message", "Zoom ready: use the assigned key"));
  EXPECT_FALSE(last_lens_present(program.app)) << "a picture before the lens showed";

  // The key held until a present is drawn with the lens grown to its scale.
  state.set_key(kF8, true);
  std::optional<DrawnLens> present;
  ASSERT_TRUE(eventually([&] {
    present = last_lens_present(program.app);
    return present && std::fabs(present->settings[0] - scale) < 1e-4;
  })) << json::write(program.status());
  state.set_key(kF8, false);

  ASSERT_EQ(present->picture.width, kSmallScreenWidth);
  ASSERT_EQ(present->picture.height, kSmallScreenHeight);
  ASSERT_EQ(present->source.width, kSmallScreenWidth);
  ASSERT_EQ(present->source.height, kSmallScreenHeight);
  const ref::Picture drawn = ref::Picture::from_bgra(present->picture.width, present->picture.height, present->picture.bgra);
  const ref::Picture source = ref::Picture::from_bgra(present->source.width, present->source.height, present->source.bgra);
  const ref::Picture expected = ref::draw(present->settings, source, nullptr, drawn.width, drawn.height);
  // 8-bit storage and the driver's filtering: every channel of every pixel within 3/255.
  EXPECT_LE(worst_difference(drawn, expected), 3.0f);
  // and the lens shows: the picture is not the captured frame
  EXPECT_GT(worst_difference(drawn, source), 40.0f);
  EXPECT_EQ(program.app.quit(), 0);
}

TEST_F(ZoomProcess, WithoutAVulkanDeviceTheLensRunsUndrawnAndTheLogSaysSoOnce) {
  ZoomProgram program(state, {"VK_ICD_FILENAMES=/nonexistent/icd.json", "VK_DRIVER_FILES=/nonexistent/icd.json"});
  ASSERT_TRUE(program.main.call("experience_set", json::Object{{"mode", "story"}}).ok);
  for (int start = 0; start < 2; ++start) {
    ASSERT_TRUE(program.start(std::to_string(game)).ok);
    ASSERT_TRUE(program.status_is("message", "Zoom ready: use the assigned key"));
    const std::uint64_t frames = program.frames();
    state.set_key(kF8, true);
    EXPECT_TRUE(eventually([&] { return program.frames() > frames + 3; })) << json::write(program.status());
    state.set_key(kF8, false);
    ASSERT_TRUE(program.main.call("stop_visual_capture").ok);
  }
  const std::string log = program.app.standard_error();
  const std::string line = "the zoom lens draws nothing: no Vulkan device could be opened; its frames go on without pictures\n";
  const auto first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
  EXPECT_EQ(program.app.control(json::Object{{"op", "zoom_last_present"}}), json::Value("the lens has drawn no present"));
  auto from_page = program.main.call("zoom_last_present");
  EXPECT_FALSE(from_page.ok);
  EXPECT_EQ(from_page.value, json::Value("Command zoom_last_present not found"));
  EXPECT_EQ(program.app.quit(), 0);
}

}  // namespace
}  // namespace app_test
