// The zoom lens over a real game window on the desktop host, as a user sees it on the screen
// (tests/shell/xvfb-openbox-small-session: a 320 x 180 screen under openbox with xcompmgr): the
// stand-in game in the lists, the lens at the display's pointer matching the CPU reference of the
// game's frame, following the pointer, the game's end, and the zoom key read from the display; the
// lens following a game that moves, another window in front, a game that changes size.

#include "app/game_on_screen.h"

namespace app_test {
namespace {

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
  // 8-bit storage and the driver's filtering: every channel of every pixel within 3/255, on a
  // screen that is not the game's frame (the lens shows there). The lens drawn from the game's own
  // frame also says that the overlay was never in what was captured.
  int difference = 255, from_game = 0;
  auto lens_shown = [&] {
    const auto settings = last_settings();
    if (!settings) return false;
    const auto screen = screen_bgra(display, kWidth, kHeight);
    difference = lens_difference(screen, *settings);
    from_game = game_difference(screen);
    return difference <= 3 && from_game > 40;
  };
  EXPECT_TRUE(eventually(lens_shown)) << "worst difference " << difference << ", from the game " << from_game;

  // Moving the pointer moves the lens.
  point_at(230, 120);
  ASSERT_TRUE(eventually([&] { return settled_at(230, 120); }));
  EXPECT_TRUE(eventually(lens_shown)) << "worst difference " << difference << ", from the game " << from_game;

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

// The lens held over the game (the zoom key F8 down, the lens at the pointer), in place of the
// full-screen game a borderless one where asked, which the window manager lets move and resize.
struct HeldLens : GameOnScreen {
  void borderless_game() {
    game = std::make_unique<StandInGame>("Стенд: игра", kWidth, kHeight, 30, StandInGame::Kind::borderless);
    ASSERT_GT(game->pid(), 0);
    ASSERT_TRUE(eventually([&] { return (window = window_of_process(display, game->pid())) != 0; }))
        << game_window_absence(display, game->pid());
    // Where the window manager has placed it, at its size: over the whole screen.
    ASSERT_TRUE(eventually([&] {
      return screen_place(display, window) == std::pair(0, 0) && size_of(display, window) == std::pair(kWidth, kHeight);
    }));
  }
  void hold_lens() {
    ASSERT_TRUE(activate(window));
    call("experience_set", json::Object{{"mode", "story"}});
    json::Object config = *call("get_zoom_settings").as_object();
    config["zoom"] = true;  // zoom key F8, held
    config["anchor"] = "cursor";
    point_at(100, 60);
    call("start_visual_capture", json::Object{{"target", handle_text(window)}, {"config", config}});
    ASSERT_TRUE(eventually([&] { return status("message") == json::Value("Zoom ready: use the assigned key"); }))
        << json::write(call("get_visual_capture_status"));
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_F8), True, CurrentTime);
    XSync(display, False);
    held = true;
    ASSERT_TRUE(eventually([&] { return lens_showing(); })) << json::write(call("get_visual_capture_status"));
    overlay = viewable_titled(display, "Pylarix Zoom");
  }
  bool lens_showing() {
    return status("message") == json::Value("Zoom active") && viewable_titled(display, "Pylarix Zoom") != 0;
  }
  void TearDown() override {
    if (held) {
      XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_F8), False, CurrentTime);
      XSync(display, False);
    }
    GameOnScreen::TearDown();
  }
  void move_game(int x, int y) {
    XMoveWindow(display, window, x, y);
    XSync(display, False);
  }
  bool held = false;
  ::Window overlay = 0;
};

TEST_F(HeldLens, TheLensFollowsTheGameAsItMovesAndStepsBackOnceTheGameLeavesTheScreensEdges) {
  ASSERT_NO_FATAL_FAILURE(borderless_game());
  ASSERT_NO_FATAL_FAILURE(hold_lens());
  EXPECT_EQ(screen_place(display, overlay), std::pair(0, 0));
  // Where the overlay is and where the lens is centred, for a failure's message.
  auto seen = [&] {
    const auto place = screen_place(display, overlay);
    const auto s = last_settings();
    return json::write(call("get_visual_capture_status")) + ", the overlay at " +
           (place ? std::to_string(place->first) + "," + std::to_string(place->second) : std::string("none")) +
           ", the lens centred at " +
           (s ? std::to_string((*s)[1] * kWidth) + "," + std::to_string((*s)[2] * kHeight) : std::string("none"));
  };
  // The lens shown over the game at the game's (x, y), its overlay at the game's place.
  auto lens_over = [&](std::pair<int, int> game_at, float x, float y) {
    const auto s = last_settings();
    return screen_place(display, window) == game_at && screen_place(display, overlay) == game_at && lens_showing() &&
           s && std::fabs((*s)[1] - x / kWidth) < 1e-4f && std::fabs((*s)[2] - y / kHeight) < 1e-4f;
  };

  // A few pixels, still over the screen: the lens stays, its overlay over the game where it is,
  // and the lens still at the pointer (100, 60), which is the game's (94, 56) now.
  move_game(6, 4);
  EXPECT_TRUE(eventually([&] { return lens_over({6, 4}, 94, 56); })) << seen();
  move_game(0, 0);
  EXPECT_TRUE(eventually([&] { return lens_over({0, 0}, 100, 60); })) << seen();

  // Far from the screen's edges: the engine steps back and the game shows as it is.
  move_game(40, 0);
  EXPECT_TRUE(eventually([&] {
    return status("message") == json::Value("Waiting for the selected borderless game") &&
           viewable_titled(display, "Pylarix Zoom") == 0;
  })) << seen();
}

TEST_F(HeldLens, AnotherWindowInFrontHidesTheLensUntilTheGameIsInFrontAgain) {
  ASSERT_NO_FATAL_FAILURE(hold_lens());
  StandInGame other("Другое окно", kWidth / 2, kHeight / 2, 10, StandInGame::Kind::borderless);
  ::Window in_front = 0;
  ASSERT_TRUE(eventually([&] { return (in_front = window_of_process(display, other.pid())) != 0; }))
      << game_window_absence(display, other.pid());
  ASSERT_TRUE(activate(in_front));
  EXPECT_TRUE(eventually([&] {
    return status("message") == json::Value("Waiting for the selected borderless game") &&
           viewable_titled(display, "Pylarix Zoom") == 0;
  })) << json::write(call("get_visual_capture_status"));
  // The game in front again: ready for the lens, which comes back with a new press of its key.
  ASSERT_TRUE(activate(window));
  EXPECT_TRUE(eventually([&] { return status("message") == json::Value("Zoom ready: use the assigned key"); }))
      << json::write(call("get_visual_capture_status"));
}

TEST_F(HeldLens, AGameThatChangesSizeEndsTheLensWithTheEnginesText) {
  ASSERT_NO_FATAL_FAILURE(borderless_game());
  ASSERT_NO_FATAL_FAILURE(hold_lens());
  // Within the few pixels a game may miss the screen's edges by, so the size is what ends it.
  XResizeWindow(display, window, kWidth - 4, kHeight);
  XSync(display, False);
  EXPECT_TRUE(eventually([&] {
    return status("message") == json::Value("Game size changed: apply effects again") &&
           status("running") == json::Value(false);
  })) << json::write(call("get_visual_capture_status"));
  EXPECT_TRUE(eventually([&] { return viewable_titled(display, "Pylarix Zoom") == 0; }));
}

}  // namespace
}  // namespace app_test
