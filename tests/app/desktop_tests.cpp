// The real executable on the desktop (gtk) host, on a display of its own with a window manager
// and a session bus (tests/shell/xvfb-openbox-session), as a Linux user meets it: how it ends on a
// signal, what it says when no tray can show its icon, what it prints at a normal start, its
// crosshair overlay over another program's window, and the HUD following the window that the
// window manager has in front. (The zoom key read from the display's keyboard is shown over a real
// game window in game_zoom_tests.cpp.)

#include "app/desktop.h"

#include "app/window_host.h"
#include "app/scripted_game.h"
#include "platform/host/desktop.h"
#include "platform/keyboard.h"
#include "presentmon/script.h"
#include "shell/client.h"
#include "shell/screen.h"

namespace app_test {
namespace {

using platform::host::TestState;

bool tray_icon_docked(Display* display, ::Window root) { return docked_tray_icon(display, root) != 0; }

TEST_F(Desktop, ASignalEndsTheProgramLikeTheTraysQuitAndLeavesNothingBehind) {
  std::uint16_t port = 0;
  {
    auto app = start({});
    ASSERT_TRUE(app->wait_ready()) << app->standard_error();
    port = app->port();
    // The tray icon's picture lives in a temporary folder while the program runs.
    ASSERT_TRUE(eventually([&] { return !entries(temporary).empty(); }));
    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    EXPECT_EQ(app->wait_exit(), 0) << app->standard_error();
  }
  EXPECT_EQ(entries(temporary), std::vector<std::string>{});
  EXPECT_TRUE(platform::host::HostDesktop(state.state()).windows().empty());
  EXPECT_EQ(by_role("main"), 0u) << "the windows are gone from the display";

  auto again = start({"--tray"}, {"PYLARIX_PORT=" + std::to_string(port)});
  ASSERT_TRUE(again->wait_ready()) << again->standard_error();
  EXPECT_EQ(again->port(), port);
  EXPECT_EQ(again->quit(), 0);
}

TEST_F(Desktop, WithoutATrayTheTerminalSaysOnceHowToReopenAndHowToQuit) {
  auto app = start({});
  ASSERT_TRUE(app->wait_ready()) << app->standard_error();
  ASSERT_TRUE(eventually([&] { return count_of(app->standard_output(), std::string(app::kNoTrayAdvice)) > 0; }))
      << app->standard_output();
  // Closing main still only hides it.
  app->control(json::Object{{"op", "close"}, {"label", "main"}});
  EXPECT_TRUE(eventually([&] { return member(app->window("main"), "visible") == json::Value(false); }));
  EXPECT_TRUE(app->running());
  EXPECT_EQ(app->quit(), 0);
  EXPECT_EQ(count_of(app->standard_output(), std::string(app::kNoTrayAdvice)), 1);
}

// A normal start prints the main window's address and nothing else: no warning or critical of
// GTK, GLib or the indicator, with a tray on the desktop and without.
TEST_F(Desktop, ANormalStartWritesNoWarnings) {
  for (bool with_tray : {false, true}) {
    SCOPED_TRACE(with_tray ? "with a tray" : "without a tray");
    std::optional<Panel> panel;
    if (with_tray) {
      panel.emplace();
      ASSERT_TRUE(panel->ready(display));
    }
    auto app = start({});
    ASSERT_TRUE(app->wait_ready()) << app->standard_error();
    ASSERT_TRUE(eventually([&] { return member(app->window("main"), "visible") == json::Value(true); }));
    // What the start does last: the main page drawn, the tray icon's picture written, and the icon
    // docked in the tray, or without one the advice printed.
    EXPECT_TRUE(eventually([&] { return shell_test::painted(display, by_role("main")); })) << "the main page is not drawn";
    EXPECT_TRUE(eventually([&] { return !entries(temporary).empty(); })) << "no tray icon";
    if (with_tray) {
      EXPECT_TRUE(eventually([&] { return tray_icon_docked(display, DefaultRootWindow(display)); }))
          << "the tray icon is not docked";
    } else {
      EXPECT_TRUE(eventually([&] { return count_of(app->standard_output(), std::string(app::kNoTrayAdvice)) > 0; }))
          << app->standard_output();
      EXPECT_FALSE(tray_icon_docked(display, DefaultRootWindow(display))) << "docked without a tray";
    }
    EXPECT_EQ(app->standard_error(), "");
    EXPECT_EQ(count_of(app->standard_output(), std::string(app::kNoTrayAdvice)), with_tray ? 0 : 1);
    EXPECT_EQ(app->quit(), 0);
    EXPECT_EQ(app->standard_error(), "");
  }
}

// The crosshair overlay shown by the page's command, over another program's window that the window
// manager frames: it is not framed itself, stays above the game and lets the click through.
TEST_F(Desktop, TheCrosshairOverlayLetsTheClickReachTheGameUnderTheWindowManager) {
  ::Window root = DefaultRootWindow(display);
  ::Window game = XCreateSimpleWindow(display, root, 0, 0, 1280, 800, 0, 0, 0x1f5f3a);
  XStoreName(display, game, "Game");
  XSelectInput(display, game, ButtonPressMask);
  XMapRaised(display, game);
  XSync(display, False);

  auto app = start({"--tray"});
  ASSERT_TRUE(app->wait_ready()) << app->standard_error();
  shell_test::Channel main;
  ASSERT_TRUE(main.open(app->port(), shell_test::token_of(*member(app->window("main"), "url").as_string())));
  ASSERT_TRUE(main.call("experience_set", json::Object{{"mode", "story"}}).ok);
  auto shown = main.call("set_overlay_visible", json::Object{{"visible", true}});
  ASSERT_TRUE(shown.ok) << json::write(shown.value);

  ::Window overlay = 0;
  ASSERT_TRUE(eventually([&] {
    overlay = by_role("overlay");
    XWindowAttributes a{};
    return overlay && XGetWindowAttributes(display, overlay, &a) && a.map_state == IsViewable;
  }));
  ::Window r = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  ASSERT_TRUE(XQueryTree(display, overlay, &r, &parent, &children, &count));
  if (children) XFree(children);
  EXPECT_EQ(parent, root) << "the window manager framed the overlay";
  int rectangles = -1, ordering = 0;
  if (XRectangle* rects = XShapeGetRectangles(display, overlay, ShapeInput, &rectangles, &ordering)) XFree(rects);
  EXPECT_EQ(rectangles, 0);

  // The overlay's middle: 400 x 400, centred on the 1280 x 800 screen.
  ASSERT_EQ(std::system("xdotool mousemove 640 400 click 1"), 0);
  int clicks = 0;
  EXPECT_TRUE(eventually([&] {
    XEvent event;
    while (XCheckWindowEvent(display, game, ButtonPressMask, &event)) ++clicks;
    return clicks == 1;
  }));
  EXPECT_EQ(app->quit(), 0);
  XDestroyWindow(display, game);
  XSync(display, False);
}

// The HUD measures a chosen game: it stands over the game's window while the window manager has
// that window in front, and goes when another program's window is.
TEST_F(Desktop, TheHudIsOverTheMeasuredGameWhileTheWindowManagerHasItInFront) {
  const platform::WindowHandle scripted = state.add_game("game.exe", "Game");
  const std::uint32_t pid = platform::host::HostDesktop(state.state()).window(scripted)->process_id;
  presentmon_script::add_game(state.state(), {pid, "game.exe", 0x2000, "16.667"});
  const ::Window game = program_window(pid, "Game");
  const ::Window other = program_window(pid + 1, "Other program");

  auto app = start({"--tray"});
  ASSERT_TRUE(app->wait_ready()) << app->standard_error();
  shell_test::Channel main;
  ASSERT_TRUE(main.open(app->port(), shell_test::token_of(*member(app->window("main"), "url").as_string())));
  auto measured = main.call("frame_start", json::Object{{"pid", static_cast<std::uint64_t>(pid)}});
  ASSERT_TRUE(measured.ok) << json::write(measured.value);
  auto shown = main.call("set_fps_overlay_visible", json::Object{{"visible", true}});
  ASSERT_TRUE(shown.ok) << json::write(shown.value);

  ::Window hud = 0;
  ASSERT_TRUE(activate(game));
  EXPECT_TRUE(eventually([&] {
    hud = by_role("fps-overlay");
    return viewable(hud) && above(hud, game);
  })) << "no HUD over the game";
  ASSERT_TRUE(activate(other));
  EXPECT_TRUE(eventually([&] { return !viewable(hud); })) << "the HUD stayed over another program";
  ASSERT_TRUE(activate(game));
  EXPECT_TRUE(eventually([&] { return viewable(hud) && above(hud, game); })) << "the HUD did not come back";

  EXPECT_EQ(app->quit(), 0);
  XDestroyWindow(display, game);
  XDestroyWindow(display, other);
  XSync(display, False);
}

// Ctrl+C in a terminal without a session bus (a bare X session, ssh -X): the terminal sends SIGINT
// to the whole process group. The bus the program starts for its tray is in a group of its own,
// so the program ends through its exit every time and leaves nothing behind.
TEST_F(Desktop, CtrlCWithoutASessionBusEndsTheProgramCleanlyEveryTime) {
  // What earlier programs on the session's own bus announced is not this test's.
  XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "AT_SPI_BUS", False));
  XSync(display, False);
  for (int run = 1; run <= 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::vector<pid_t> below;
    {
      // setsid puts the program at the head of a group of its own, as a shell does for a job; and
      // nothing keeps the accessibility bridge away, as nothing does on a user's desktop.
      Pylarix app(state, {}, {"PYLARIX_HOST=gtk", "TMPDIR=" + temporary.string(), "DBUS_SESSION_BUS_ADDRESS",
                              "XDG_RUNTIME_DIR", "NO_AT_BRIDGE", "GTK_A11Y"},
                  {}, "/usr/bin/setsid");
      ASSERT_TRUE(app.wait_ready()) << app.standard_error();
      ASSERT_TRUE(eventually([&] { return !entries(temporary).empty(); })) << "no tray icon";
      ASSERT_TRUE(eventually([&] {
        below = descendants(app.pid());
        return std::any_of(below.begin(), below.end(), [](pid_t p) { return process_name(p) == "dbus-daemon"; });
      })) << "no bus of the program's own";
      ASSERT_FALSE(kernel_object_files(state).empty());
      ASSERT_EQ(::kill(-app.pid(), SIGINT), 0);
      EXPECT_EQ(app.wait_exit(), 0) << app.standard_error();
    }
    EXPECT_EQ(entries(temporary), std::vector<std::string>{});
    EXPECT_EQ(kernel_object_files(state), std::vector<std::string>{});
    EXPECT_TRUE(platform::host::HostDesktop(state.state()).windows().empty());
    for (pid_t p : below) EXPECT_TRUE(eventually([&] { return !running_process(p); })) << process_name(p);
    EXPECT_TRUE(eventually([&] { return !root_property("AT_SPI_BUS"); }));
  }
}

// The in-game panel is one kind of window at every open: unframed, above the overlays, and holding
// the keyboard, so its Escape takes the user back to the game each time.
TEST_F(Desktop, TheGamePanelHoldsTheKeyboardAtEveryOpen) {
  const ::Window game = program_window(4242, "Game");
  auto app = start({"--tray"});
  ASSERT_TRUE(app->wait_ready()) << app->standard_error();
  shell_test::Channel main;
  ASSERT_TRUE(main.open(app->port(), shell_test::token_of(*member(app->window("main"), "url").as_string())));
  ASSERT_TRUE(main.call("experience_set", json::Object{{"mode", "story"}}).ok);
  ASSERT_TRUE(main.call("set_overlay_visible", json::Object{{"visible", true}}).ok);
  ::Window crosshair = 0;
  ASSERT_TRUE(eventually([&] { return viewable(crosshair = by_role("overlay")); }));
  const KeyCode escape = XKeysymToKeycode(display, XK_Escape);

  for (int open = 1; open <= 3; ++open) {
    SCOPED_TRACE("open " + std::to_string(open));
    ASSERT_TRUE(activate(game));
    auto opened = main.call("game_panel_open", json::Object{{"full", false}});
    ASSERT_TRUE(opened.ok) << json::write(opened.value);
    ::Window panel = 0;
    // The whole patience: on a loaded machine the panel's page is slow to map again after a close.
    ASSERT_TRUE(eventually([&] { return viewable(panel = by_role("game-panel")); }))
        << json::write(app->window("game-panel")) << " X window " << panel;
    ::Window r = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(display, panel, &r, &parent, &children, &count));
    if (children) XFree(children);
    EXPECT_EQ(parent, DefaultRootWindow(display)) << "the window manager framed the panel";
    EXPECT_TRUE(eventually([&] { return above(panel, crosshair); })) << "the panel is under the crosshair overlay";
    EXPECT_TRUE(eventually([&] { return has_input_focus(panel); })) << "the panel does not hold the keyboard";
    EXPECT_TRUE(eventually([&] { return member(app->window("game-panel"), "focused") == json::Value(true); }));
    // On the first open the page may still be loading and miss a press, so it is pressed again,
    // but only after a long wait: a press the busy page has not yet handled would otherwise reach
    // it at the next open and close the panel there. Later opens get one press.
    const auto patience = open == 1 ? 10s : 60s;
    EXPECT_TRUE(eventually([&] {
      XTestFakeKeyEvent(display, escape, True, CurrentTime);
      XTestFakeKeyEvent(display, escape, False, CurrentTime);
      XSync(display, False);
      return eventually([&] { return !viewable(panel); }, patience);
    }, 60s)) << "Escape did not close the panel";
    EXPECT_TRUE(eventually([&] { return member(app->window("game-panel"), "visible") == json::Value(false); }));
  }
  EXPECT_EQ(app->quit(), 0);
  XDestroyWindow(display, game);
  XSync(display, False);
}

// A second start tells where the running Pylarix is and brings its main window back.
TEST_F(Desktop, ASecondStartPrintsTheAddressAndBringsMainBack) {
  auto first = start({"--tray"});
  ASSERT_TRUE(first->wait_ready()) << first->standard_error();
  ASSERT_FALSE(viewable(by_role("main")));
  auto second = start({});
  EXPECT_EQ(second->wait_exit(), 0);
  EXPECT_EQ(second->standard_output(), "Pylarix is already running: " + first->main_url() + "\n");
  EXPECT_TRUE(eventually([&] { return viewable(by_role("main")); }));
  EXPECT_EQ(first->quit(), 0);
}

// Started directly, with no host named, the program takes the display it can open and says so.
TEST_F(Desktop, StartedDirectlyItChoosesTheDisplayAndSaysSo) {
  Pylarix app(state, {}, {"PYLARIX_HOST", "TMPDIR=" + temporary.string(), "NO_AT_BRIDGE=1"});
  ASSERT_TRUE(app.wait_ready()) << app.standard_error();
  EXPECT_EQ(app.standard_output().rfind("starting Pylarix on the display " + std::string(std::getenv("DISPLAY")) + "\n", 0),
            0u)
      << app.standard_output();
  EXPECT_TRUE(eventually([&] { return viewable(by_role("main")); }));
  EXPECT_EQ(app.quit(), 0);
}

}  // namespace
}  // namespace app_test
