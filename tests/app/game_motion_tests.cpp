// Motion smoothing over a real game window on the desktop host, as a user sees it on the screen
// (tests/shell/xvfb-openbox-vga-session: a 640 x 480 screen, the smallest the engine takes, under
// openbox with xcompmgr): the frames it blends are the game's own, never with its overlay in
// them, and the screen shows the blend the CPU reference makes of the two frames it used.

#include <gtest/gtest.h>

#include <cstring>

#include "app/fetched_png.h"
#include "modules/fps_broker/channel.h"
#include "motion_engine/reference/motion_reference.h"
#include "motion_engine/worker.h"
#include "shell/client.h"
// last: the X headers' macros (Status, None) meet none of the above
#include "app/game_window.h"

namespace app_test {
namespace {

namespace ref = motion_engine::reference;
constexpr int kWidth = 640, kHeight = 480;

struct DrawnBlend {
  std::uint64_t number = 0;  // which draw of the renderer's
  Png current, previous;
  bool with_flow = false;
  std::array<motion_engine::Constants, 5> settings{};
  ref::Texture flow;
};

std::optional<DrawnBlend> last_blend(const Pylarix& app) {
  const json::Value answer = app.control(json::Object{{"op", "motion_last_present"}});
  if (!answer.as_object()) return std::nullopt;
  const auto bytes = [&](const char* key) { return fps_broker::base64_decode(*member(answer, key).as_string()).value(); };
  DrawnBlend present;
  present.number = *member(answer, "number").as_unsigned();
  // On the display the pictures go to the screen, and none is kept beside it.
  if (!bytes("picture").empty()) return std::nullopt;
  present.current = decode_png(bytes("current"));
  if (const std::string previous = bytes("previous"); !previous.empty()) present.previous = decode_png(previous);
  present.with_flow = member(answer, "withFlow") == json::Value(true);
  const std::string settings = bytes("settings");
  if (settings.size() != sizeof present.settings) return std::nullopt;
  std::memcpy(present.settings.data(), settings.data(), settings.size());
  const std::string flow = bytes("flow");
  const std::uint64_t w = *member(answer, "flowWidth").as_unsigned(), h = *member(answer, "flowHeight").as_unsigned();
  if (flow.size() != static_cast<std::size_t>(w) * h * sizeof(ref::Float4)) return std::nullopt;
  std::vector<ref::Float4> texels(flow.size() / sizeof(ref::Float4));
  std::memcpy(texels.data(), flow.data(), flow.size());
  if (!texels.empty())
    present.flow = ref::Texture::from_floats(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), std::move(texels));
  return present;
}

// The blend drawn again on the CPU reference from the two frames, the settings and the flow.
std::vector<std::uint8_t> reference_blend(const DrawnBlend& present) {
  const ref::Texture current = ref::Texture::from_bytes(ref::mip_chain(present.current.bgra.data(), kWidth, kHeight, kWidth));
  const ref::Texture previous = ref::Texture::from_bytes(ref::mip_chain(present.previous.bgra.data(), kWidth, kHeight, kWidth));
  return ref::blur_pass(current, previous, present.flow, motion_engine::unpack(present.settings[4]), kWidth, kHeight);
}

// The game frame the picture is, pixel for pixel in its colours; -1 for none.
int game_frame_of(const std::vector<std::uint8_t>& bgra) {
  for (int k = 0; k < game_window::period; ++k)
    if (worst_colour_difference(bgra, game_window::frame(static_cast<std::uint64_t>(k), kWidth, kHeight)) == 0) return k;
  return -1;
}

struct GameUnderMotion : Desktop {};

TEST_F(GameUnderMotion, TheScreenShowsTheReferencesBlendOfTheTwoGameFramesItUsed) {
  ASSERT_EQ(DisplayWidth(display, DefaultScreen(display)), kWidth) << "run through tests/shell/xvfb-openbox-vga-session";
  StandInGame game("Стенд: гонка", kWidth, kHeight, 30);
  ASSERT_GT(game.pid(), 0);
  ::Window window = 0;
  ASSERT_TRUE(eventually([&] { return (window = window_of_process(display, game.pid())) != 0; }))
      << game_window_absence(display, game.pid());
  auto app = start({"--tray"});
  ASSERT_TRUE(app->wait_ready()) << app->standard_error();
  shell_test::Channel main;
  ASSERT_TRUE(main.open(app->port(), shell_test::token_of(*member(app->window("main"), "url").as_string())));
  auto status = [&] { return main.call("get_generation_status").value; };
  ASSERT_TRUE(activate(window));
  auto started = main.call("start_frame_generation",
                           json::Object{{"target", handle_text(window)}, {"sourceFps", 30}, {"multiplier", 2}});
  ASSERT_TRUE(started.ok) << json::write(started.value);

  // A blend along the pattern's motion, of two of the game's own frames: nothing of the overlay,
  // shown over the game by then, was in what was captured.
  std::optional<DrawnBlend> present;
  ASSERT_TRUE(eventually([&] {
    present = last_blend(*app);
    return present && present->with_flow && !present->previous.bgra.empty() &&
           member(status(), "visible") == json::Value(true);
  })) << json::write(status());
  EXPECT_NE(viewable_titled(display, "Pylarix Motion Blur"), 0u);
  std::vector<std::uint8_t> screen;
  // The screen, read between two fetches of the same present, is that present's blend: every
  // channel of every pixel within 3/255 of the reference's.
  int difference = 255;
  EXPECT_TRUE(eventually([&] {
    present = last_blend(*app);
    screen = screen_bgra(display, kWidth, kHeight);
    const auto after = last_blend(*app);
    if (!present || !after || after->number != present->number || !present->with_flow ||
        present->previous.bgra.empty())
      return false;
    EXPECT_NE(game_frame_of(present->current.bgra), -1) << "a captured frame is not the game's";
    EXPECT_NE(game_frame_of(present->previous.bgra), -1) << "a captured frame is not the game's";
    difference = worst_colour_difference(screen, reference_blend(*present));
    return difference <= 3;
  })) << "worst difference " << difference;
  // and the blend shows: the screen is not the game's frame
  EXPECT_GT(worst_colour_difference(screen, present->current.bgra), 8);

  ASSERT_TRUE(main.call("stop_frame_generation").ok);
  EXPECT_TRUE(eventually([&] { return viewable_titled(display, "Pylarix Motion Blur") == 0; }));
  EXPECT_EQ(app->quit(), 0);
}

// A game that closes leaves motion smoothing running with nothing shown until it is stopped.
TEST_F(GameUnderMotion, ClosingTheGameHidesTheOverlayAndLeavesTheEngineRunning) {
  StandInGame game("Стенд: гонка", kWidth, kHeight, 30);
  ::Window window = 0;
  ASSERT_TRUE(eventually([&] { return (window = window_of_process(display, game.pid())) != 0; }))
      << game_window_absence(display, game.pid());
  auto app = start({"--tray"});
  ASSERT_TRUE(app->wait_ready()) << app->standard_error();
  shell_test::Channel main;
  ASSERT_TRUE(main.open(app->port(), shell_test::token_of(*member(app->window("main"), "url").as_string())));
  auto status = [&] { return main.call("get_generation_status").value; };
  ASSERT_TRUE(activate(window));
  ASSERT_TRUE(main.call("start_frame_generation",
                        json::Object{{"target", handle_text(window)}, {"sourceFps", 30}, {"multiplier", 2}})
                  .ok);
  ASSERT_TRUE(eventually([&] { return member(status(), "visible") == json::Value(true); })) << json::write(status());
  EXPECT_NE(viewable_titled(display, "Pylarix Motion Blur"), 0u);
  game.close();
  EXPECT_TRUE(eventually([&] { return member(status(), "visible") == json::Value(false); })) << json::write(status());
  EXPECT_TRUE(eventually([&] { return viewable_titled(display, "Pylarix Motion Blur") == 0; }));
  EXPECT_EQ(member(status(), "running"), json::Value(true));
  ASSERT_TRUE(main.call("stop_frame_generation").ok);
  EXPECT_EQ(member(status(), "running"), json::Value(false));
  EXPECT_EQ(app->quit(), 0);
}

}  // namespace
}  // namespace app_test
