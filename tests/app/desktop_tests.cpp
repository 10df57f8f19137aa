// The real executable on the desktop (gtk) host, on a display of its own with a window manager
// and a session bus (tests/shell/xvfb-openbox-session), as a Linux user meets it: how it ends on a
// signal, what it says when no tray can show its icon, what it prints at a normal start, its
// crosshair overlay over another program's window, the zoom key read from the display's keyboard,
// and the HUD following the window that the window manager has in front.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <filesystem>

#include "app/host.h"
#include "app/launcher.h"
#include "platform/host/desktop.h"
#include "platform/keyboard.h"
#include "presentmon/script.h"
#include "shell/client.h"

extern char** environ;

namespace app_test {
namespace {

namespace fs = std::filesystem;
using platform::host::TestState;

fs::path fresh_folder(const char* name) {
  std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  return out;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A desktop panel with an XEmbed system tray (Debian's trayer), for as long as it lives.
class Panel {
 public:
  Panel() {
    char program[] = "trayer";
    char* argv[] = {program, nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, program, &files, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
  }
  ~Panel() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // The tray has taken the screen's tray selection.
  bool ready(Display* display) const {
    return pid_ > 0 && eventually([&] {
             return XGetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False)) != None;
           }, 10s);
  }

 private:
  pid_t pid_ = -1;
};

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run through tests/shell/xvfb-openbox-session";
    display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
    std::error_code ignored;
    fs::remove_all(temporary, ignored);
  }

  // The program on the gtk host; its temporary files go to a folder of the test's.
  std::unique_ptr<Pylarix> start(std::vector<std::string> args, std::vector<std::string> env = {}) {
    env.push_back("PYLARIX_HOST=gtk");
    env.push_back("TMPDIR=" + temporary.string());
    env.push_back("NO_AT_BRIDGE=1");
    return std::make_unique<Pylarix>(state, std::move(args), std::move(env));
  }

  ::Window by_role(const std::string& role, ::Window under = 0, int depth = 0) const {
    if (!under) under = DefaultRootWindow(display);
    ::Window r = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (XQueryTree(display, under, &r, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !found; ++i) {
        XTextProperty text{};
        if (XGetTextProperty(display, children[i], &text, XInternAtom(display, "WM_WINDOW_ROLE", False)) && text.value) {
          if (role == reinterpret_cast<char*>(text.value)) found = children[i];
          XFree(text.value);
        }
        if (!found && depth < 2) found = by_role(role, children[i], depth + 1);
      }
      if (children) XFree(children);
    }
    return found;
  }

  // Another program's top-level window, mapped: it names its process as desktop programs do.
  ::Window program_window(std::uint32_t pid, const char* title) {
    ::Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1280, 800, 0, 0, 0x1f5f3a);
    XStoreName(display, w, title);
    const unsigned long value = pid;
    XChangeProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XMapRaised(display, w);
    XSync(display, False);
    return w;
  }
  ::Window active_window() const {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    ::Window active = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                           False, XA_WINDOW, &type, &format, &count, &left, &data) == Success && data) {
      if (count == 1) active = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
      XFree(data);
    }
    return active;
  }
  // As a user clicking it would: asked of the window manager until it has done it.
  bool activate(::Window w) {
    return eventually([&] {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = 2;
      XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
      XSync(display, False);
      std::this_thread::sleep_for(50ms);
      return active_window() == w;
    }, 10s);
  }
  bool viewable(::Window w) const {
    XWindowAttributes a{};
    return w && XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable;
  }
  // Whether a's top-level window is stacked above b's (the window manager's frame, if any).
  bool above(::Window a, ::Window b) const {
    const ::Window root = DefaultRootWindow(display);
    auto top_level = [&](::Window w) {
      while (true) {
        ::Window r = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, w, &r, &parent, &children, &count)) return w;
        if (children) XFree(children);
        if (parent == root || !parent) return w;
        w = parent;
      }
    };
    const ::Window ta = top_level(a), tb = top_level(b);
    ::Window r = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    int at_a = -1, at_b = -1;
    if (XQueryTree(display, root, &r, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {  // bottom to top
        if (children[i] == ta) at_a = static_cast<int>(i);
        if (children[i] == tb) at_b = static_cast<int>(i);
      }
      if (children) XFree(children);
    }
    return at_a >= 0 && at_b >= 0 && at_a > at_b;
  }

  TestState state;
  fs::path temporary = fresh_folder("pylarix-desktop-tmp");
  Display* display = nullptr;
};

TEST_F(Desktop, ASignalEndsTheProgramLikeTheTraysQuitAndLeavesNothingBehind) {
  std::uint16_t port = 0;
  {
    auto app = start({});
    ASSERT_TRUE(app->wait_ready()) << app->standard_error();
    port = app->port();
    // The tray icon's picture lives in a temporary folder while the program runs.
    ASSERT_TRUE(eventually([&] { return !entries(temporary).empty(); }, 10s));
    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    EXPECT_EQ(app->wait_exit(20s), 0) << app->standard_error();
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
  ASSERT_TRUE(eventually([&] { return count_of(app->standard_output(), std::string(app::kNoTrayAdvice)) > 0; }, 10s))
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
    std::this_thread::sleep_for(3s);  // the pages load, the tray icon is made and docked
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
  }, 10s));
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
  }, 5s));
  EXPECT_EQ(app->quit(), 0);
  XDestroyWindow(display, game);
  XSync(display, False);
}

// On the desktop the zoom engine's keys are the display's keyboard, not the simulated one.
TEST_F(Desktop, TheZoomKeyIsReadFromTheDisplaysKeyboard) {
  const platform::WindowHandle game = state.add_game("game.exe", "Game");
  auto app = start({"--tray"});
  ASSERT_TRUE(app->wait_ready()) << app->standard_error();
  state.set_foreground(game);
  shell_test::Channel main;
  ASSERT_TRUE(main.open(app->port(), shell_test::token_of(*member(app->window("main"), "url").as_string())));
  ASSERT_TRUE(main.call("experience_set", json::Object{{"mode", "story"}}).ok);
  auto settings = main.call("get_zoom_settings");
  ASSERT_TRUE(settings.ok);
  json::Object config = *settings.value.as_object();
  config["zoom"] = true;  // zoom key F8, held
  auto started = main.call("start_visual_capture", json::Object{{"target", std::to_string(game)}, {"config", config}});
  ASSERT_TRUE(started.ok) << json::write(started.value);
  auto status = [&](const char* key) { return member(main.call("get_visual_capture_status").value, key); };
  ASSERT_TRUE(eventually([&] { return status("message") == json::Value("Zoom ready: use the assigned key"); }))
      << json::write(main.call("get_visual_capture_status").value);

  state.set_key(platform::vk::f1 + 7, true);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(status("zooming"), json::Value(false)) << "the simulated keyboard answered on the desktop";
  state.set_key(platform::vk::f1 + 7, false);

  const KeyCode f8 = XKeysymToKeycode(display, XK_F8);
  XTestFakeKeyEvent(display, f8, True, CurrentTime);
  XSync(display, False);
  EXPECT_TRUE(eventually([&] { return status("zooming") == json::Value(true); }));
  EXPECT_TRUE(eventually([&] { return status("message") == json::Value("Zoom active"); }));
  XTestFakeKeyEvent(display, f8, False, CurrentTime);
  XSync(display, False);
  EXPECT_TRUE(eventually([&] { return status("zooming") == json::Value(false); }));
  EXPECT_EQ(app->quit(), 0);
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
  }, 10s)) << "no HUD over the game";
  ASSERT_TRUE(activate(other));
  EXPECT_TRUE(eventually([&] { return !viewable(hud); }, 5s)) << "the HUD stayed over another program";
  ASSERT_TRUE(activate(game));
  EXPECT_TRUE(eventually([&] { return viewable(hud) && above(hud, game); }, 5s)) << "the HUD did not come back";

  EXPECT_EQ(app->quit(), 0);
  XDestroyWindow(display, game);
  XDestroyWindow(display, other);
  XSync(display, False);
}

}  // namespace
}  // namespace app_test
