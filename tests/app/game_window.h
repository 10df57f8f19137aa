#pragma once
// The stand-in game (tools/game_window) on the test's display, for the engines' desktop tests:
// started like a game, its window found on the display, its frames known, stopped as a user
// closes a game.

#include "app/desktop.h"  // first: gtest before the X headers' macros

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "build_paths.h"
#include "game_window/pattern.h"

namespace app_test {

class StandInGame {
 public:
  // full screen: the window manager keeps it over the whole screen; borderless: undecorated at the
  // top left, where it can be moved and resized.
  enum class Kind { full_screen, borderless };
  StandInGame(const std::string& title, int width, int height, int fps, Kind kind = Kind::full_screen) {
    std::vector<std::string> args = {build_paths::game_window, "--title", title, "--width", std::to_string(width),
                                     "--height", std::to_string(height), "--fps", std::to_string(fps),
                                     kind == Kind::full_screen ? "--fullscreen" : "--borderless"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
  }
  ~StandInGame() { close(); }
  StandInGame(const StandInGame&) = delete;
  StandInGame& operator=(const StandInGame&) = delete;

  pid_t pid() const { return pid_; }
  // As a user closes it: the process ends and its window goes.
  void close() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Where the window's top left corner is on the screen; nothing once it is gone.
inline std::optional<std::pair<int, int>> screen_place(Display* display, ::Window w) {
  int x = 0, y = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child)) return std::nullopt;
  return std::pair{x, y};
}

// The window's width and height; nothing once it is gone.
inline std::optional<std::pair<int, int>> size_of(Display* display, ::Window w) {
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (!XGetGeometry(display, w, &root, &x, &y, &width, &height, &border, &depth)) return std::nullopt;
  return std::pair{static_cast<int>(width), static_cast<int>(height)};
}

// The top-level window that names the process, once it is mapped; 0 when there is none yet.
inline ::Window window_of_process(Display* display, pid_t pid) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  ::Window found = 0;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 1024,
                         False, XA_WINDOW, &type, &format, &count, &left, &data) == Success && data) {
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) {
      unsigned char* value = nullptr;
      unsigned long n = 0;
      if (XGetWindowProperty(display, windows[i], XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                             &type, &format, &n, &left, &value) == Success && value) {
        XWindowAttributes a{};
        if (n == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid &&
            XGetWindowAttributes(display, windows[i], &a) && a.map_state == IsViewable)
          found = windows[i];
        XFree(value);
      }
    }
    XFree(data);
  }
  return found;
}

// Why the game's window is not there, for a failure's message.
inline std::string game_window_absence(Display* display, pid_t pid) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  const bool manager = XGetWindowProperty(display, DefaultRootWindow(display),
                                          XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                                          AnyPropertyType, &type, &format, &count, &left, &data) == Success &&
                       type != None;
  if (data) XFree(data);
  // Its windows wherever they are in the tree, with their map states.
  std::string windows;
  std::function<void(::Window, int)> walk = [&](::Window under, int depth) {
    ::Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display, under, &r, &parent, &children, &n)) return;
    for (unsigned i = 0; i < n; ++i) {
      unsigned char* value = nullptr;
      unsigned long items = 0;
      if (XGetWindowProperty(display, children[i], XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                             XA_CARDINAL, &type, &format, &items, &left, &value) == Success && value) {
        XWindowAttributes a{};
        if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid &&
            XGetWindowAttributes(display, children[i], &a))
          windows += " window " + std::to_string(children[i]) + " at depth " + std::to_string(depth) + " map state " +
                     std::to_string(a.map_state) + ";";
        XFree(value);
      }
      if (depth < 3) walk(children[i], depth + 1);
    }
    if (children) XFree(children);
  };
  walk(DefaultRootWindow(display), 0);
  return std::string("the game ") + (running_process(pid) ? "runs" : "has ended") + ", a window manager " +
         (manager ? "runs" : "does not run") + ", its windows:" + (windows.empty() ? " none" : windows);
}

// The handle text the lists give an X window.
inline std::string handle_text(::Window w) { return std::to_string((std::uint64_t{1} << 40) | w); }

// The screen's pixels, BGRA rows (the fourth byte 255).
inline std::vector<std::uint8_t> screen_bgra(Display* display, int width, int height) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return {};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      std::uint8_t* o = &out[(static_cast<std::size_t>(y) * width + x) * 4];
      o[0] = static_cast<std::uint8_t>(p & 0xFF);
      o[1] = static_cast<std::uint8_t>((p >> 8) & 0xFF);
      o[2] = static_cast<std::uint8_t>((p >> 16) & 0xFF);
      o[3] = 255;
    }
  XDestroyImage(image);
  return out;
}

// The largest difference of any colour channel of any pixel, in 1/255.
inline int worst_colour_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int worst = a.size() == b.size() ? 0 : 255;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (i % 4 == 3) continue;
    worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  }
  return worst;
}

// A premultiplied picture over an opaque one, as the compositing manager puts it on the screen.
inline std::vector<std::uint8_t> over(const std::vector<std::uint8_t>& top, const std::vector<std::uint8_t>& below) {
  std::vector<std::uint8_t> out(below.size());
  for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
    const float a = top[i + 3] / 255.0f;
    for (int c = 0; c < 3; ++c)
      out[i + c] = static_cast<std::uint8_t>(std::lround(std::min(255.0f, top[i + c] + below[i + c] * (1 - a))));
    out[i + 3] = 255;
  }
  return out;
}

// The X window titled so, at the top of the tree or in a frame, that is mapped; 0 for none.
inline ::Window viewable_titled(Display* display, const std::string& title, ::Window under = 0, int depth = 0) {
  if (!under) under = DefaultRootWindow(display);
  ::Window r = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  ::Window found = 0;
  if (XQueryTree(display, under, &r, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) && name) {
        XWindowAttributes a{};
        if (title == name && XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable)
          found = children[i];
        XFree(name);
      }
      if (!found && depth < 2) found = viewable_titled(display, title, children[i], depth + 1);
    }
    if (children) XFree(children);
  }
  return found;
}

}  // namespace app_test
