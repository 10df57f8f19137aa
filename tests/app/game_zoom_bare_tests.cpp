// The zoom lens over a real game window on a desktop without a compositing manager
// (tests/shell/xvfb-openbox-small-bare-session): there an overlay's alpha means nothing on the
// screen, so, as the program's other see-through overlays do, the lens shows only what it draws
// and the game shows everywhere else.

#include "app/game_on_screen.h"

namespace app_test {
namespace {

// The screen without a compositor: the lens's pixels as drawn wherever it draws, the game elsewhere.
std::vector<std::uint8_t> cut_out(const std::vector<std::uint8_t>& lens, const std::vector<std::uint8_t>& game) {
  std::vector<std::uint8_t> out = game;
  for (std::size_t i = 0; i + 3 < out.size(); i += 4)
    if (lens[i + 3] != 0) std::copy_n(&lens[i], 3, &out[i]);
  return out;
}

TEST_F(GameOnScreen, WithoutACompositorTheLensShowsOnlyWhatItDraws) {
  ASSERT_FALSE(XGetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False)))
      << "run through tests/shell/xvfb-openbox-small-bare-session";
  ASSERT_TRUE(activate(window));
  call("experience_set", json::Object{{"mode", "story"}});
  json::Object config = *call("get_zoom_settings").as_object();
  config["zoom"] = true;  // zoom key F8, held
  config["anchor"] = "cursor";
  const float scale = static_cast<float>(config["scale"].to_double());
  point_at(120, 80);
  call("start_visual_capture", json::Object{{"target", handle_text(window)}, {"config", config}});
  ASSERT_TRUE(eventually([&] { return status("message") == json::Value("Zoom ready: use the assigned key"); }))
      << json::write(call("get_visual_capture_status"));
  const KeyCode f8 = XKeysymToKeycode(display, XK_F8);
  XTestFakeKeyEvent(display, f8, True, CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(eventually([&] {
    const auto s = last_settings();
    return s && std::fabs((*s)[0] - scale) < 1e-4f && status("message") == json::Value("Zoom active");
  })) << json::write(call("get_visual_capture_status"));
  int difference = 255, from_game = 0;
  EXPECT_TRUE(eventually([&] {
    const auto settings = last_settings();
    if (!settings) return false;
    const auto screen = screen_bgra(display, kWidth, kHeight);
    difference = lens_difference(screen, *settings, cut_out);
    from_game = game_difference(screen);
    return difference <= 3 && from_game > 40;
  })) << "worst difference " << difference << ", from the game " << from_game;
  XTestFakeKeyEvent(display, f8, False, CurrentTime);
  XSync(display, False);
  EXPECT_TRUE(eventually([&] { return viewable_titled(display, "Pylarix Zoom") == 0; }))
      << "the overlay stayed with the lens let go";
}

}  // namespace
}  // namespace app_test
