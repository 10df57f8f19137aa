#pragma once
// The real executable on the desktop (gtk) host, for the desktop tests: a display of its own with
// a window manager (tests/shell/xvfb-openbox-session and its bare variant), the program started
// on it, and what the tests look at on the display.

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
#include <fstream>
#include <sstream>

#include "app/launcher.h"
#include "platform/host/scripting.h"

extern char** environ;

namespace app_test {

namespace fs = std::filesystem;
using platform::host::TestState;

inline fs::path fresh_folder(const char* name) {
  std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

inline std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  return out;
}

inline int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The icon a tray has taken in: a window that speaks XEmbed (it carries _XEMBED_INFO) and no
// longer stands at the top of the tree, its tray's socket being its parent now; 0 when none.
inline ::Window docked_tray_icon(Display* display, ::Window under, int depth = 0) {
  ::Window r = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, under, &r, &parent, &children, &count)) return 0;
  const Atom embed_info = XInternAtom(display, "_XEMBED_INFO", False);
  ::Window docked = 0;
  for (unsigned i = 0; i < count && !docked; ++i) {
    if (depth > 0) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, left = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], embed_info, 0, 2, False, AnyPropertyType, &type, &format, &items,
                             &left, &data) == Success &&
          type != None) {
        docked = children[i];
      }
      if (data) XFree(data);
    }
    if (!docked && depth < 4) docked = docked_tray_icon(display, children[i], depth + 1);
  }
  if (children) XFree(children);
  return docked;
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
           });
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
    // The program's windows come and go while a test walks the tree: one destroyed between the
    // listing and the read of its properties reads as a window without them. Any other error ends
    // the test program, as Xlib's own handler does.
    static XErrorHandler xlib_handler = nullptr;
    XErrorHandler previous = XSetErrorHandler([](Display* d, XErrorEvent* e) {
      if (e->error_code == BadWindow) return 0;
      return xlib_handler ? xlib_handler(d, e) : 0;
    });
    if (!xlib_handler) xlib_handler = previous;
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
      // Asked again only when the manager has let the request go.
      return eventually([&] { return active_window() == w; }, 1s);
    });
  }
  bool has_input_focus(::Window w) const {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return w && focus == w;
  }
  bool root_property(const char* name) const {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    const bool present = XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), 0, 1,
                                            False, AnyPropertyType, &type, &format, &count, &left, &data) == Success &&
                         type != None;
    if (data) XFree(data);
    return present;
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

// The processes below a process, children first.
inline std::vector<pid_t> descendants(pid_t parent) {
  std::vector<pid_t> out;
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  pid_t child = 0;
  std::vector<pid_t> direct;
  while (children >> child) direct.push_back(child);
  std::error_code gone;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", gone)) {
    if (task.path().filename() == std::to_string(parent)) continue;
    std::ifstream more(task.path() / "children");
    while (more >> child) direct.push_back(child);
  }
  for (pid_t d : direct) {
    out.push_back(d);
    for (pid_t below : descendants(d)) out.push_back(below);
  }
  return out;
}

// Running, and not a zombie nobody has reaped yet.
inline bool running_process(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

inline std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The named kernel objects' files left in the state folder (the folder's own guard aside).
inline std::vector<std::string> kernel_object_files(const TestState& state) {
  std::vector<std::string> out;
  const fs::path objects = state.folder() / "objects";
  if (!fs::exists(objects)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(objects)) {
    if (entry.is_regular_file() && entry.path().filename() != ".guard") out.push_back(entry.path().filename().string());
  }
  return out;
}

}  // namespace app_test
