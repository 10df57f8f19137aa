// The zoom lens over a real game window on the desktop host, as a user sees it on the screen
// (tests/shell/xvfb-openbox-small-session: a 320 x 180 screen under openbox with xcompmgr): the
// stand-in game in the lists, the lens at the display's pointer matching the CPU reference of the
// game's frame, following the pointer, the game's end, and the zoom key read from the display.

#include "app/game_window.h"

#include <cstring>
#include "modules/fps_broker/channel.h"
#include "platform/keyboard.h"
#include "shell/client.h"
#include "visual_engine/reference/shader_reference.h"
#include "visual_engine/settings_buffer.h"

namespace app_test {
namespace {

namespace ref = visual_engine::reference;
constexpr int kWidth = 320, kHeight = 180;

bool listed(const json::Value& list, const std::string& key, const json::Value& value) {
  if (!list.as_array()) return false;
  for (const json::Value& entry : *list.as_array())
    if (member(entry, key) == value) return true;
  return false;
}

struct GameOnScreen : Desktop {
  void SetUp() override {
    Desktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(DisplayWidth(display, DefaultScreen(display)), kWidth) << "run through tests/shell/xvfb-openbox-small-session";
    game = std::make_unique<StandInGame>("Стенд: игра", kWidth, kHeight, 30);
    ASSERT_GT(game->pid(), 0);
    ASSERT_TRUE(eventually([&] { return (window = window_of_process(display, game->pid())) != 0; }))
        << game_window_absence(display, game->pid());
    app = start({"--tray"});
    ASSERT_TRUE(app->wait_ready()) << app->standard_error();
    ASSERT_TRUE(main.open(app->port(), shell_test::token_of(*member(app->window("main"), "url").as_string())));
  }
  void TearDown() override {
    if (app) {
      EXPECT_EQ(app->quit(), 0);
    }
    game.reset();
    Desktop::TearDown();
  }
  json::Value call(const char* name, json::Object args = {}) {
    auto reply = main.call(name, std::move(args));
    if (!reply.ok) throw std::runtime_error(std::string(name) + ": " + json::write(reply.value));
    return reply.value;
  }
  json::Value status(const char* key) { return member(call("get_visual_capture_status"), key); }
  std::optional<visual_engine::SettingsSlots> last_settings() {
    const json::Value answer = app->control(json::Object{{"op", "zoom_last_settings"}});
    if (!answer.as_object()) return std::nullopt;
    const std::string bytes = fps_broker::base64_decode(*member(answer, "settings").as_string()).value();
    visual_engine::SettingsSlots slots{};
    if (bytes.size() != sizeof slots) return std::nullopt;
    std::memcpy(slots.data(), bytes.data(), bytes.size());
    return slots;
  }
  void point_at(int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
  }
  // The screen is the lens drawn by the reference from one of the game's frames, over the game
  // showing that frame or its neighbour: the worst difference of the best match.
  int lens_difference(const visual_engine::SettingsSlots& settings) {
    const auto screen = screen_bgra(display, kWidth, kHeight);
    int best = 255;
    for (int k = 0; k < game_window::period; ++k) {
      const auto source = game_window::frame(static_cast<std::uint64_t>(k), kWidth, kHeight);
      const ref::Picture picture = ref::Picture::from_bgra(kWidth, kHeight, source);
      const ref::Picture drawn = ref::draw(settings, picture, nullptr, kWidth, kHeight);
      std::vector<std::uint8_t> lens(source.size());
      for (std::size_t i = 0; i < drawn.texels.size(); ++i) {
        const auto t = drawn.texels[i];
        const float c[4] = {t.b, t.g, t.r, t.a};
        for (int j = 0; j < 4; ++j)
          lens[i * 4 + j] = static_cast<std::uint8_t>(std::lround(std::clamp(c[j], 0.0f, 1.0f) * 255));
      }
      for (int below : {k, (k + 1) % game_window::period, (k + game_window::period - 1) % game_window::period}) {
        const auto shown = over(lens, game_window::frame(static_cast<std::uint64_t>(below), kWidth, kHeight));
        best = std::min(best, worst_colour_difference(screen, shown));
      }
    }
    return best;
  }

  std::unique_ptr<StandInGame> game;
  ::Window window = 0;
  std::unique_ptr<Pylarix> app;
  shell_test::Channel main;
};

TEST_F(GameOnScreen, TheGameIsInTheThreeListsAndNoneOfOurWindowsIs) {
  const std::string id = handle_text(window);
  const auto pid = static_cast<std::uint64_t>(game->pid());
  json::Value capture, generation, frames;
  ASSERT_TRUE(eventually([&] {
    capture = call("get_visual_capture_targets");
    return listed(capture, "id", json::Value(id));
  })) << json::write(capture);
  for (const json::Value& entry : *capture.as_array()) {
    if (member(entry, "id") != json::Value(id)) continue;
    EXPECT_EQ(member(entry, "title"), json::Value("Стенд: игра"));
    EXPECT_EQ(member(entry, "pid"), json::Value(pid));
    EXPECT_EQ(member(entry, "process"), json::Value("game-window"));
  }
  generation = call("get_generation_targets");
  EXPECT_TRUE(listed(generation, "id", json::Value(id))) << json::write(generation);
  frames = call("frame_targets");
  EXPECT_TRUE(listed(frames, "pid", json::Value(pid))) << json::write(frames);
  const auto own = json::Value(static_cast<std::uint64_t>(app->pid()));
  EXPECT_FALSE(listed(capture, "pid", own) || listed(generation, "pid", own) || listed(frames, "pid", own));

  // Gone from every list once it ends.
  game->close();
  EXPECT_TRUE(eventually([&] {
    return !listed(call("get_visual_capture_targets"), "id", json::Value(id)) &&
           !listed(call("get_generation_targets"), "id", json::Value(id)) &&
           !listed(call("frame_targets"), "pid", json::Value(pid));
  }));
}

TEST_F(GameOnScreen, TheLensShowsOnTheScreenAtThePointerAsTheReferenceDrawsItUntilTheGameCloses) {
  ASSERT_TRUE(activate(window));
  call("experience_set", json::Object{{"mode", "story"}});
  json::Object config = *call("get_zoom_settings").as_object();
  config["zoom"] = true;  // zoom key F8, held
  config["anchor"] = "cursor";
  const float scale = static_cast<float>(config["scale"].to_double());
  point_at(100, 60);
  call("start_visual_capture", json::Object{{"target", handle_text(window)}, {"config", config}});
  ASSERT_TRUE(eventually([&] { return status("message") == json::Value("Zoom ready: use the assigned key"); }))
      << json::write(call("get_visual_capture_status"));
  EXPECT_EQ(viewable_titled(display, "Pylarix Zoom"), 0u) << "an overlay before the lens showed";

  const KeyCode f8 = XKeysymToKeycode(display, XK_F8);
  XTestFakeKeyEvent(display, f8, True, CurrentTime);
  XSync(display, False);
  // The lens grown to its scale, at the pointer.
  auto settled_at = [&](int x, int y) {
    const auto s = last_settings();
    return s && std::fabs((*s)[0] - scale) < 1e-4f && std::fabs((*s)[1] - float(x) / kWidth) < 1e-4f &&
           std::fabs((*s)[2] - float(y) / kHeight) < 1e-4f;
  };
  ASSERT_TRUE(eventually([&] { return settled_at(100, 60) && status("message") == json::Value("Zoom active"); }))
      << json::write(call("get_visual_capture_status"));
  EXPECT_NE(viewable_titled(display, "Pylarix Zoom"), 0u);
  // 8-bit storage and the driver's filtering: every channel of every pixel within 3/255. The lens
  // drawn from the game's own frame also says that the overlay was never in what was captured.
  int difference = 255;
  EXPECT_TRUE(eventually([&] { return (difference = lens_difference(*last_settings())) <= 3; }))
      << "worst difference " << difference;

  // Moving the pointer moves the lens.
  point_at(230, 120);
  ASSERT_TRUE(eventually([&] { return settled_at(230, 120); }));
  EXPECT_TRUE(eventually([&] { return (difference = lens_difference(*last_settings())) <= 3; }))
      << "worst difference " << difference;
  // and the lens shows: the screen is not the game
  int game_difference = 255;
  const auto screen = screen_bgra(display, kWidth, kHeight);
  for (int k = 0; k < game_window::period; ++k)
    game_difference = std::min(game_difference,
                               worst_colour_difference(screen, game_window::frame(static_cast<std::uint64_t>(k), kWidth, kHeight)));
  EXPECT_GT(game_difference, 40);

  // Closing the game ends the lens with the game's end, and its overlay goes.
  game->close();
  EXPECT_TRUE(eventually([&] { return status("message") == json::Value("Selected game closed"); }))
      << json::write(call("get_visual_capture_status"));
  EXPECT_TRUE(eventually([&] { return status("running") == json::Value(false); }));
  EXPECT_TRUE(eventually([&] { return viewable_titled(display, "Pylarix Zoom") == 0; }));
  XTestFakeKeyEvent(display, f8, False, CurrentTime);
  XSync(display, False);
}

// On the desktop the zoom engine's keys are the display's keyboard, not the simulated one.
TEST_F(GameOnScreen, TheZoomKeyIsReadFromTheDisplaysKeyboard) {
  ASSERT_TRUE(activate(window));
  call("experience_set", json::Object{{"mode", "story"}});
  json::Object config = *call("get_zoom_settings").as_object();
  config["zoom"] = true;  // zoom key F8, held
  call("start_visual_capture", json::Object{{"target", handle_text(window)}, {"config", config}});
  ASSERT_TRUE(eventually([&] { return status("message") == json::Value("Zoom ready: use the assigned key"); }))
      << json::write(call("get_visual_capture_status"));

  // The simulated F8 stays held throughout: the zoom follows the display's F8 alone, so it ends
  // when that key is let go.
  state.set_key(platform::vk::f1 + 7, true);
  const KeyCode f8 = XKeysymToKeycode(display, XK_F8);
  XTestFakeKeyEvent(display, f8, True, CurrentTime);
  XSync(display, False);
  EXPECT_TRUE(eventually([&] { return status("zooming") == json::Value(true); }));
  EXPECT_TRUE(eventually([&] { return status("message") == json::Value("Zoom active"); }));
  XTestFakeKeyEvent(display, f8, False, CurrentTime);
  XSync(display, False);
  EXPECT_TRUE(eventually([&] { return status("zooming") == json::Value(false); }))
      << "the simulated keyboard answered on the desktop";
  state.set_key(platform::vk::f1 + 7, false);
}

}  // namespace
}  // namespace app_test
