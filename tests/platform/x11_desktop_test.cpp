// The window in front of an X display with a window manager (tests/shell/xvfb-openbox-session):
// other programs' windows, made by a client of the display as those programs would, activated
// by the window manager, over the simulated desktop of a fresh state folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

#include "platform/host/desktop.h"
#include "platform/host/scripting.h"
#include "platform/host/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform::host {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct Front : ::testing::Test {
  TestState state;
  HostDesktop simulated{StateFolder(state.folder())};
  X11Desktop desktop{simulated};
  Display* display = XOpenDisplay(nullptr);

  void SetUp() override {
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(desktop.connected());
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
  }

  // A top-level window of the process `pid`, mapped; answers its handle on the desktop.
  WindowHandle open(std::uint32_t pid, const std::string& title, const char* class_name = "Game") {
    const ::Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 20, 640, 480, 0, 0, 0x203040);
    const unsigned long value = pid;
    XChangeProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XChangeProperty(display, w, XInternAtom(display, "_NET_WM_NAME", False), XInternAtom(display, "UTF8_STRING", False),
                    8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XClassHint hint{const_cast<char*>("instance"), const_cast<char*>(class_name)};
    XSetClassHint(display, w, &hint);
    XMapRaised(display, w);
    XSync(display, False);
    return x11_handle_bit | w;
  }
  // One of this process's windows, as the window host publishes it.
  WindowHandle publish_ours(const std::string& title) {
    WindowInfo window;
    window.title = title;
    window.visible = true;
    const auto published = simulated.publish_window(window);
    if (!published) throw std::runtime_error(published.error().message);
    return *published;
  }
  void close(WindowHandle handle) {
    XDestroyWindow(display, static_cast<::Window>(handle & ~x11_handle_bit));
    XSync(display, False);
  }
  // The root window's _NET_ACTIVE_WINDOW as the window manager wrote it; 0 while it wrote none.
  ::Window active() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    ::Window window = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                           False, XA_WINDOW, &type, &format, &count, &left, &data) == Success && data) {
      if (count == 1) window = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
      XFree(data);
    }
    return window;
  }
  // Asked until the window manager, which takes a new window over in its own time, has done it.
  bool activate(WindowHandle handle) {
    return eventually([&] {
      if (!desktop.set_foreground(handle)) return false;
      std::this_thread::sleep_for(50ms);
      return desktop.foreground() == handle;
    });
  }
};

TEST_F(Front, TheActiveWindowAndItsProcessAreTheWindowManagers) {
  const WindowHandle game = open(4242, "Игра — уровень 1");
  ASSERT_TRUE(activate(game));
  const auto info = desktop.window(game);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->handle, game);
  EXPECT_EQ(info->process_id, 4242u);
  EXPECT_EQ(info->title, "Игра — уровень 1");
  EXPECT_EQ(info->class_name, "Game");
  EXPECT_TRUE(info->visible);
  EXPECT_FALSE(info->minimised);
  EXPECT_EQ(info->rect.width(), 640);
  EXPECT_EQ(info->rect.height(), 480);

  // Another program's window comes to the front, then the game is given the foreground back.
  const WindowHandle other = open(5151, "Браузер", "Browser");
  ASSERT_TRUE(activate(other));
  EXPECT_EQ(desktop.window(*desktop.foreground())->process_id, 5151u);
  ASSERT_TRUE(activate(game));
  EXPECT_EQ(desktop.window(*desktop.foreground())->process_id, 4242u);

  // A closed window is no window, and cannot be brought to the front.
  close(game);
  EXPECT_FALSE(desktop.window(game));
  EXPECT_FALSE(desktop.set_foreground(game));
  EXPECT_TRUE(eventually([&] { return desktop.foreground() != game; }));
}

TEST_F(Front, OurOwnWindowInFrontIsOurPublishedWindowThatHasTheFocus) {
  const WindowHandle published = publish_ours("Pylarix");
  ASSERT_TRUE(simulated.set_foreground(published));
  const WindowHandle ours = open(static_cast<std::uint32_t>(::getpid()), "Pylarix", "Pylarix");
  // Until the window manager names an active window the simulated desktop answers anyway: wait
  // for its word.
  ASSERT_TRUE(eventually([&] {
    (void)desktop.set_foreground(ours);
    std::this_thread::sleep_for(50ms);
    return active() == (ours & ~x11_handle_bit);
  }));
  EXPECT_EQ(desktop.foreground(), published);
  EXPECT_EQ(desktop.window(published)->title, "Pylarix");

  // When the simulated foreground is no window of ours, the X window stands for itself.
  const WindowHandle scripted = state.add_game("game.exe", "Scripted");
  state.set_foreground(scripted);
  EXPECT_EQ(desktop.foreground(), ours);
  EXPECT_EQ(desktop.window(ours)->process_id, static_cast<std::uint32_t>(::getpid()));
}

// As SetForegroundWindow: our window given the foreground is in front when the call returns, not
// once the window manager has got round to it, so the panel's monitor does not take it for gone.
TEST_F(Front, OurWindowGivenTheForegroundIsInFrontBeforeTheWindowManagerActs) {
  const WindowHandle other = open(5151, "Браузер", "Browser");
  ASSERT_TRUE(activate(other));
  const WindowHandle panel = publish_ours("Pylarix — игровая панель");
  ASSERT_TRUE(desktop.set_foreground(panel));
  EXPECT_EQ(desktop.foreground(), panel);
  // This one never reaches the display: the window manager's answer holds again after a while.
  EXPECT_TRUE(eventually([&] { return desktop.foreground() == other; }));
  EXPECT_EQ(desktop.foreground(), other);
}

// The engines' lists: the other programs' X windows front to back, then the simulated desktop's;
// the X windows of this process are the published ones and never listed as X windows.
TEST_F(Front, TheWindowsAreTheDisplaysFrontToBackThenTheSimulatedDesktops) {
  const WindowHandle scripted = state.add_game("game.exe", "Scripted");
  const WindowHandle back = open(4242, "Игра");
  const WindowHandle front = open(5151, "Браузер", "Browser");
  const WindowHandle ours = open(static_cast<std::uint32_t>(::getpid()), "Pylarix", "Pylarix");
  ASSERT_TRUE(activate(back));
  ASSERT_TRUE(activate(front));
  std::vector<WindowHandle> listed;
  ASSERT_TRUE(eventually([&] {
    listed.clear();
    for (const WindowInfo& w : desktop.windows()) listed.push_back(w.handle);
    return listed == std::vector<WindowHandle>{front, back, scripted};
  })) << "listed " << listed.size() << " windows";
  EXPECT_EQ(desktop.windows()[1].title, "Игра");
  EXPECT_EQ(desktop.windows()[1].process_id, 4242u);
  EXPECT_EQ(desktop.window(ours)->process_id, static_cast<std::uint32_t>(::getpid()));

  // A dialog names the window it belongs to.
  const WindowHandle dialog = open(4242, "Настройки");
  XSetTransientForHint(display, static_cast<::Window>(dialog & ~x11_handle_bit), static_cast<::Window>(back & ~x11_handle_bit));
  XSync(display, False);
  EXPECT_TRUE(eventually([&] { return desktop.window(dialog)->owner == back; }));
  EXPECT_EQ(desktop.window(back)->owner, 0u);

  // A closed window leaves the list.
  close(back);
  EXPECT_TRUE(eventually([&] {
    for (const WindowInfo& w : desktop.windows())
      if (w.handle == back) return false;
    return true;
  }));

  EXPECT_EQ(desktop.window(scripted)->title, "Scripted");
  EXPECT_EQ(desktop.find_window(std::nullopt, "Scripted"), scripted);
  // A simulated window made the foreground goes to the simulated desktop, not the display.
  EXPECT_TRUE(desktop.set_foreground(scripted));
  EXPECT_EQ(simulated.foreground(), scripted);
  EXPECT_EQ(desktop.foreground(), front);
  EXPECT_FALSE(desktop.window(x11_handle_bit | 0xFFFFFFFFull)) << "no such X window";
  EXPECT_FALSE(desktop.window(x11_handle_bit | (std::uint64_t{1} << 33))) << "beyond an X window id";
}

TEST(FrontWithoutADisplay, TheSimulatedDesktopAnswers) {
  TestState state;
  HostDesktop simulated{StateFolder(state.folder())};
  X11Desktop desktop(simulated, ":999");
  ASSERT_FALSE(desktop.connected());
  EXPECT_EQ(desktop.foreground(), std::nullopt);
  const WindowHandle game = state.add_game("game.exe", "Scripted");
  state.set_foreground(game);
  EXPECT_EQ(desktop.foreground(), game);
  EXPECT_EQ(desktop.window(game)->title, "Scripted");
  EXPECT_FALSE(desktop.window(x11_handle_bit | 0x400001));
  EXPECT_FALSE(desktop.set_foreground(x11_handle_bit | 0x400001));
}

}  // namespace
}  // namespace platform::host
