// The gtk window host on a display of its own (tests/shell/xvfb-session): the program's context
// and embedded page on the real framework, checked from the outside through X11, XTEST, xdotool
// and D-Bus, as the desktop sees it.
//
// The program also serves as the "other program" of two tests:
//   gtk_host_tests --hold-key MODIFIERS KEYSYM   grabs the key, prints "held" or "refused", waits
//   gtk_host_tests --raise TITLE                  a second instance: exit 0 when the window was found

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "core/json/json.h"
#include "shell/app.h"
#include "shell/embedded_documents.h"
#include "shell/screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// GTK and WebKit keep to the first thread that used them, and WebKit's thread must never end:
// every application of this process runs on the process's main thread, the tests on another.
class UiThread {
 public:
  static UiThread& get() {
    static UiThread thread;
    return thread;
  }
  std::future<int> run(std::function<int()> body) {
    auto task = std::make_shared<std::packaged_task<int()>>(std::move(body));
    auto result = task->get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back([task] { (*task)(); });
    }
    ready_.notify_one();
    return result;
  }
  // The main thread's part: serves the jobs until done() has been called.
  void serve() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return done_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.erase(jobs_.begin());
      }
      job();
    }
  }
  void done() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ready_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::function<void()>> jobs_;
  bool done_ = false;
};

// The desktop as another X client sees it.
class X {
 public:
  X() : display_(XOpenDisplay(nullptr)) {}
  ~X() {
    if (display_) XCloseDisplay(display_);
  }
  explicit operator bool() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  ::Window root() const { return DefaultRootWindow(display_); }
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  std::optional<std::string> property_text(::Window w, const char* name, Atom type) const {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, atom(name), 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) !=
            Success ||
        actual == None) {
      if (data) XFree(data);
      return std::nullopt;
    }
    std::string text(reinterpret_cast<char*>(data), count);
    XFree(data);
    return text;
  }
  std::vector<long> property_longs(::Window w, const char* name, Atom type) const {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(display_, w, atom(name), 0, 1024, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        actual != None && format == 32) {
      auto* values = reinterpret_cast<long*>(data);
      out.assign(values, values + count);
    }
    if (data) XFree(data);
    return out;
  }
  std::vector<std::string> states(::Window w) const {
    std::vector<std::string> out;
    for (long a : property_longs(w, "_NET_WM_STATE", XA_ATOM)) {
      char* name = XGetAtomName(display_, static_cast<Atom>(a));
      out.push_back(name);
      XFree(name);
    }
    return out;
  }
  // The top-level window of a framework window: its role is the label.
  ::Window by_role(const std::string& role) const {
    ::Window r = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (XQueryTree(display_, root(), &r, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !found; ++i) {
        if (property_text(children[i], "WM_WINDOW_ROLE", XA_STRING) == role) found = children[i];
      }
      if (children) XFree(children);
    }
    return found;
  }
  // The same, wherever it is: a window manager's frame holds a managed window below the root.
  ::Window by_role_anywhere(const std::string& role, ::Window under = 0, int depth = 0) const {
    if (!under) under = root();
    ::Window r = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (XQueryTree(display_, under, &r, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !found; ++i) {
        if (property_text(children[i], "WM_WINDOW_ROLE", XA_STRING) == role) {
          found = children[i];
        } else if (depth < 2) {
          found = by_role_anywhere(role, children[i], depth + 1);
        }
      }
      if (children) XFree(children);
    }
    return found;
  }
  ::Window parent(::Window w) const {
    ::Window r = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, w, &r, &up, &children, &count)) return 0;
    if (children) XFree(children);
    return up;
  }
  // The root's child that holds the window (the window itself, or its frame).
  ::Window top_level(::Window w) const {
    while (w && parent(w) != root()) w = parent(w);
    return w;
  }
  // Stacking position among the root's children, bottom first.
  int stack_index(::Window w) const {
    ::Window r = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    int index = -1;
    if (XQueryTree(display_, root(), &r, &up, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        if (children[i] == w) index = static_cast<int>(i);
      }
      if (children) XFree(children);
    }
    return index;
  }
  bool window_manager_runs() const { return !property_longs(root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty(); }
  // Asks the window manager to bring the window to the front, as a click on it would.
  void activate(::Window w) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
  }

  XWindowAttributes attributes(::Window w) const {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, w, &a);
    return a;
  }
  bool viewable(::Window w) const { return attributes(w).map_state == IsViewable; }
  std::pair<int, int> place(::Window w) const {
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display_, w, root(), 0, 0, &x, &y, &child);
    return {x, y};
  }
  // True once the window's part of the screen holds more than one colour: its page is painted there.
  bool painted(::Window w) const { return shell_test::painted(display_, w); }
  XSizeHints size_hints(::Window w) const {
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(display_, w, &hints, &supplied);
    return hints;
  }
  int input_rectangles(::Window w) const {
    int count = -1, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display_, w, ShapeInput, &count, &ordering);
    if (rects) XFree(rects);
    return count;
  }
  ::Window focus() const {
    ::Window w = 0;
    int revert = 0;
    XGetInputFocus(display_, &w, &revert);
    return w;
  }
  void key(KeySym sym, bool down) const {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down, CurrentTime);
    XFlush(display_);
  }
  void chord(std::initializer_list<KeySym> keys) const {
    for (KeySym k : keys) key(k, true);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) key(*it, false);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

// A plain window of another program, below the overlays, that counts the clicks it gets.
class GameWindow {
 public:
  GameWindow(const X& x, int left, int top, int width, int height) : x_(x) {
    window_ = XCreateSimpleWindow(x.display(), x.root(), left, top, width, height, 0, 0, 0x1f5f3a);
    XStoreName(x.display(), window_, "Game");
    XSelectInput(x.display(), window_, ButtonPressMask | ExposureMask);
    XMapRaised(x.display(), window_);
    XSync(x.display(), False);
  }
  ~GameWindow() {
    XDestroyWindow(x_.display(), window_);
    XSync(x_.display(), False);
  }
  int clicks() {
    XEvent event;
    while (XCheckWindowEvent(x_.display(), window_, ButtonPressMask, &event)) ++clicks_;
    return clicks_;
  }
  ::Window window() const { return window_; }

 private:
  const X& x_;
  ::Window window_ = 0;
  int clicks_ = 0;
};

// Another program of the desktop, started from this executable.
class OtherProgram {
 public:
  explicit OtherProgram(std::vector<std::string> args) {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<char*> argv{self.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    out_ = out[0];
    in_ = in[1];
  }
  ~OtherProgram() { (void)wait(); }
  std::string line() {
    std::string text;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n') text += c;
    return text;
  }
  int wait() {
    if (in_ >= 0) close(in_), in_ = -1;
    if (out_ >= 0) close(out_), out_ = -1;
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
      pid_ = 0;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return -1;
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1, in_ = -1;
};

fs::path output_folder() {
  const char* source = std::getenv("PYLARIX_SOURCE_DIR");
  fs::path folder = fs::path(source ? source : ".") / "test-output";
  fs::create_directories(folder);
  return folder;
}

// True when a file under the folder holds the bytes: a page's stored value has reached the disk.
bool folder_holds(const fs::path& folder, std::string_view bytes) {
  std::error_code failed;
  for (fs::recursive_directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
    if (!it->is_regular_file(failed)) continue;
    std::ifstream file(it->path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (content.find(bytes) != std::string::npos) return true;
  }
  return false;
}

bool screenshot(const std::string& name) {
  std::string command = "import -window root '" + (output_folder() / name).string() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

struct Recorded {
  std::mutex mutex;
  std::vector<json::Value> reports;
  std::vector<std::string> callers;
  std::vector<std::string> presses;
  std::optional<json::Value> report_with(const std::string& key) {
    std::lock_guard lock(mutex);
    for (auto& r : reports) {
      if (r.find(key)) return r;
    }
    return std::nullopt;
  }
};

bool gtk_started = false;  // GTK reads GDK_SCALE once per process

class GtkApp {
 public:
  struct Options {
    std::uint16_t port = 0;
    fs::path web_data;
    shell::SetupHook setup;
    std::uint16_t first_storage_port = 0;
    std::vector<std::string> released_while_hidden = {};
  };

  explicit GtkApp(Options options) {
    shell::Builder builder;
    builder.invoke_handler([this](shell::CommandRequest& r) {
      if (r.command == "probe") {
        shell::Arguments args(r);
        auto value = args.u32("value");
        if (args.failed()) return true;
        {
          std::lock_guard lock(recorded.mutex);
          recorded.callers.push_back(r.webview.label);
        }
        r.reply.resolve(*value + 1);
        return true;
      }
      if (r.command == "report") {
        auto* args = std::get_if<json::Value>(&r.payload);
        std::lock_guard lock(recorded.mutex);
        recorded.reports.push_back(args ? *args : json::Value());
        recorded.callers.push_back(r.webview.label);
        r.reply.resolve_null();
        return true;
      }
      return false;
    });
    builder.global_shortcut([this](shell::AppHandle, const shell::Shortcut& s, shell::ShortcutState state) {
      std::lock_guard lock(recorded.mutex);
      recorded.presses.push_back(s.text() + (state == shell::ShortcutState::Pressed ? " down" : " up"));
    });
    builder.on_window_event([](const shell::Window& w, shell::WindowEvent& e) {
      if (e.kind == shell::WindowEvent::Kind::CloseRequested && w.label() == "main") {
        e.prevent_close();
        (void)w.hide();
      }
    });
    if (options.setup) builder.setup(options.setup);
    shell::HostOptions host;
    host.host = shell::HostKind::Gtk;
    host.port = options.port;
    host.web_data_folder = options.web_data.string();
    host.first_storage_port = options.first_storage_port;
    host.released_while_hidden = options.released_while_hidden;
    host.release_after_ms = 0;  // at the turn after the hide
    auto documents = shell::document_set_from(shell::embedded_documents(), shell::page_script_hash_source());
    auto built = builder.build(shell::build_app_context(documents), host);
    gtk_started = true;
    if (!built) throw std::runtime_error(built.error());
    app_.emplace(std::move(built).value());
    handle = app_->handle();
    auto ready = std::make_shared<std::promise<void>>();
    auto ready_future = ready->get_future();
    exit_code_ = UiThread::get().run([this, ready] {
      return app_->run([ready](shell::AppHandle, shell::RunEvent e) {
        if (e == shell::RunEvent::Ready) ready->set_value();
      });
    });
    if (ready_future.wait_for(30s) != std::future_status::ready) throw std::runtime_error("the application did not start");
    std::promise<void> turn;
    handle.post([&] { turn.set_value(); });
    turn.get_future().wait();
  }
  ~GtkApp() { (void)stop(); }

  int stop() {
    if (!exit_code_.valid()) return stopped_code_;
    handle.exit(0);
    stopped_code_ = exit_code_.get();
    return stopped_code_;
  }

  shell::Window window(const std::string& label) const { return *handle.window(label); }

  // Runs the script in the window's page once its bridge is there, until the report it sends
  // (an object with the key) has arrived.
  std::optional<json::Value> ask_page(const std::string& label, const std::string& key, const std::string& script) {
    const std::string guarded = "if (window.__PYLARIX__ && !window.__asked_" + key + ") { window.__asked_" + key +
                                " = true; (async () => { " + script + " })(); }";
    std::optional<json::Value> report;
    wait_for([&] {
      report = recorded.report_with(key);
      if (report) return true;
      (void)handle.run_page_script(label, guarded);
      return false;
    }, 90s);  // a web view's first page takes long on a busy machine
    return report;
  }

  shell::AppHandle handle;
  Recorded recorded;

 private:
  std::optional<shell::App> app_;
  std::future<int> exit_code_;
  int stopped_code_ = -1;
};

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "pylarix-gtk-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  // The web processes of a stopped host may still write their caches for a moment.
  ~TempFolder() {
    std::error_code failed;
    for (int attempt = 0; attempt < 50; ++attempt) {
      fs::remove_all(path, failed);
      if (!failed) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  fs::path path;
};

class GtkHostTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run through tests/shell/xvfb-session";
    ASSERT_TRUE(x);
  }
  X x;
  TempFolder folder;
};

const char* const kLabels[] = {"main", "overlay", "fps-overlay", "clock-overlay", "effects-overlay"};

TEST_F(GtkHostTest, TheConfiguredWindowsAreCreatedHiddenWithTheirRecordsSettings) {
  GtkApp app({0, folder.path, {}});
  struct Expected {
    const char* label;
    const char* title;
    int width, height;
    bool transparent, decorated, takes_focus, shadow, resizable;
    std::pair<int, int> place;  // 1280 x 800 screen
  };
  const Expected expected[] = {
      {"main", "Pylarix", 1120, 720, false, true, true, true, true, {80, 40}},
      {"overlay", "", 400, 400, true, false, false, false, false, {440, 200}},
      {"fps-overlay", "PylarFPS Overlay", 250, 68, true, false, false, false, true, {24, 24}},
      {"clock-overlay", "PylarClock Overlay", 150, 46, true, false, false, false, true, {24, 24}},
      {"effects-overlay", "Pylarix Effects", 800, 600, true, false, false, false, false, {0, 0}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.label);
    ::Window w = 0;
    ASSERT_TRUE(wait_for([&] { return (w = x.by_role(e.label)) != 0; }));
    XWindowAttributes a = x.attributes(w);
    EXPECT_EQ(a.map_state, IsUnmapped);
    EXPECT_EQ(x.property_text(w, "_NET_WM_NAME", x.atom("UTF8_STRING")), std::string(e.title));
    EXPECT_EQ(a.width, e.width);
    EXPECT_EQ(a.height, e.height);
    EXPECT_EQ(a.depth, e.transparent ? 32 : 24);  // an RGBA visual
    auto motif = x.property_longs(w, "_MOTIF_WM_HINTS", x.atom("_MOTIF_WM_HINTS"));
    bool undecorated = motif.size() >= 3 && (motif[0] & 2) && motif[2] == 0;
    EXPECT_EQ(undecorated, !e.decorated);
    // _NET_WM_USER_TIME 0: the window does not take the focus when it is mapped
    auto user_time = x.property_longs(w, "_NET_WM_USER_TIME", XA_CARDINAL);
    EXPECT_EQ(!user_time.empty() && user_time[0] == 0, !e.takes_focus);
    auto shadow = x.property_longs(w, "_COMPTON_SHADOW", XA_CARDINAL);
    EXPECT_EQ(shadow.empty(), e.shadow);
    EXPECT_FALSE(app.window(e.label).is_visible().value());
  }

  // Shown, the rest of the records' settings reach the window system.
  for (const char* label : kLabels) ASSERT_TRUE(app.window(label).show());
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.label);
    ::Window w = x.by_role(e.label);
    ASSERT_TRUE(wait_for([&] { return x.viewable(w) && x.place(w) == e.place; })) << x.place(w).first << "," << x.place(w).second;
    auto states = x.states(w);
    auto has = [&](const char* s) { return std::find(states.begin(), states.end(), s) != states.end(); };
    EXPECT_EQ(has("_NET_WM_STATE_ABOVE"), e.transparent);  // the overlays are topmost
    EXPECT_EQ(has("_NET_WM_STATE_SKIP_TASKBAR"), e.transparent);
    XSizeHints hints = x.size_hints(w);
    if (!e.resizable) {
      EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
      EXPECT_EQ(std::make_pair(hints.min_width, hints.min_height), std::make_pair(e.width, e.height));
      EXPECT_EQ(std::make_pair(hints.max_width, hints.max_height), std::make_pair(e.width, e.height));
    } else if (std::string(e.label) == "main") {
      EXPECT_EQ(std::make_pair(hints.min_width, hints.min_height), std::make_pair(780, 600));
      EXPECT_FALSE((hints.flags & PMaxSize) && hints.max_width == hints.min_width);
    }
    auto snapshot = app.window(e.label).snapshot().value();
    EXPECT_EQ(snapshot.position, (shell::PhysicalPosition{e.place.first, e.place.second}));
  }
  // Only main took the focus.
  ::Window main = x.by_role("main");
  EXPECT_TRUE(wait_for([&] { return x.focus() == main; }));
  EXPECT_TRUE(app.window("main").is_focused().value());
  for (const char* label : kLabels) EXPECT_EQ(app.window(label).is_focused().value(), std::string(label) == "main") << label;

  // Monitors come from the display.
  auto monitors = app.handle.window_manager().monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].size, (shell::PhysicalSize{1280, 800}));
  EXPECT_EQ(monitors[0].scale_factor, 1.0);

  for (const char* label : kLabels) ASSERT_TRUE(app.window(label).hide());
  for (const char* label : kLabels) EXPECT_TRUE(wait_for([&] { return !x.viewable(x.by_role(label)); })) << label;
}

// A process's name, state and parent from /proc/PID/stat ("pid (name) state ppid ..."; the name
// may hold spaces and brackets, so the fields are read after its last ")").
struct ProcessEntry {
  std::string name;
  char state = 0;
  long parent = 0;
};
std::optional<ProcessEntry> process_entry(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessEntry entry{line.substr(open + 1, close - open - 1)};
  std::istringstream rest(line.substr(close + 1));
  rest >> entry.state >> entry.parent;
  return entry;
}

// The running web content processes below this process, directly or through a sandbox launcher.
int web_processes() {
  int count = 0;
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator("/proc", failed)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    auto process = process_entry(std::stol(name));
    if (!process || process->name != "WebKitWebProces" || process->state == 'Z') continue;
    long above = process->parent;
    for (int depth = 0; depth < 8 && above > 1 && above != getpid(); ++depth) {
      auto parent = process_entry(above);
      above = parent ? parent->parent : 0;
    }
    if (above == getpid()) ++count;
  }
  return count;
}

// The opaque main window and the see-through overlays share one web process, and each page in
// it still reaches the screen once its window shows.
TEST_F(GtkHostTest, EveryWindowsPageDrawsFromOneWebProcess) {
  GtkApp app({0, folder.path, {}});
  for (const char* label : kLabels) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(app.ask_page(label, "loaded", "await window.__PYLARIX__.invoke('report', { loaded: true });"));
  }
  EXPECT_TRUE(wait_for([] { return web_processes() == 1; })) << web_processes() << " web processes";

  // A box of its own in each page, so that a see-through view that draws nothing else shows too;
  // one window at a time, since the HUD and the clock share a corner.
  for (const char* label : kLabels) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(app.window(label).show());
    ::Window native = 0;
    ASSERT_TRUE(wait_for([&] { return (native = x.by_role(label)) && x.viewable(native); }));
    std::string key = std::string("boxed_") + label;
    std::replace(key.begin(), key.end(), '-', '_');
    ASSERT_TRUE(app.ask_page(label, key, R"JS(
        const box = document.createElement('div');
        box.style.cssText = 'position:fixed;left:0;top:0;width:40px;height:40px;background:rgb(200,40,40);z-index:99';
        document.body.appendChild(box);
        for (let frame = 0; frame < 3; ++frame) await new Promise((done) => requestAnimationFrame(done));
        await window.__PYLARIX__.invoke('report', { )JS" + key + R"JS(: true });)JS"));
    EXPECT_TRUE(wait_for([&] { return x.painted(native); })) << "the page's frames reach the screen";
    EXPECT_TRUE(screenshot(std::string("gtk-one-process-") + label + ".png"));
    ASSERT_TRUE(app.window(label).hide());
    ASSERT_TRUE(wait_for([&] { return !x.viewable(native); }));
  }
}

TEST_F(GtkHostTest, MainShowsAndItsPageAnswersACommand) {
  GtkApp app({0, folder.path, [](shell::AppHandle a) -> shell::Result<void> {
                a.restore_and_focus("main");
                return {};
              }});
  ::Window main = 0;
  ASSERT_TRUE(wait_for([&] { return (main = x.by_role("main")) && x.viewable(main); }));
  auto report = app.ask_page("main", "answer", R"JS(
      const answer = await window.__PYLARIX__.invoke('probe', { value: 41 });
      let view = null;
      for (let i = 0; i < 200 && !view; ++i) {
        view = document.querySelector('main');
        if (!view) await new Promise((done) => setTimeout(done, 50));
      }
      for (let frame = 0; frame < 3; ++frame) await new Promise((done) => requestAnimationFrame(done));
      await window.__PYLARIX__.invoke('report', { answer, drawn: view !== null,
                                                  desktop: window.__PYLARIX__.inDesktopApp });)JS");
  ASSERT_TRUE(report);
  EXPECT_EQ(*report->find("answer"), json::Value(42));
  EXPECT_EQ(*report->find("drawn"), json::Value(true));  // the main view's work area
  EXPECT_EQ(*report->find("desktop"), json::Value(true));
  {
    std::lock_guard lock(app.recorded.mutex);
    EXPECT_EQ(std::count(app.recorded.callers.begin(), app.recorded.callers.end(), "main"), 2);
    EXPECT_EQ(app.recorded.callers.size(), 2u);
  }
  EXPECT_TRUE(wait_for([&] { return x.painted(main); })) << "the page's frames reach the screen";
  EXPECT_TRUE(screenshot("gtk-main.png"));
}

TEST_F(GtkHostTest, AClickThroughOverlayLetsTheClickReachTheWindowBelow) {
  GtkApp app({0, folder.path, {}});
  GameWindow game(x, 240, 100, 800, 600);
  shell::Window overlay = app.window("overlay");
  ::Window native = 0;
  ASSERT_TRUE(wait_for([&] { return (native = x.by_role("overlay")) != 0; }));
  ASSERT_TRUE(overlay.show());
  ASSERT_TRUE(wait_for([&] { return x.viewable(native); }));
  auto click_centre = [&] {
    auto [left, top] = x.place(native);
    std::string command = "xdotool mousemove " + std::to_string(left + 200) + " " + std::to_string(top + 200) + " click 1";
    return std::system(command.c_str()) == 0;
  };
  // Without the style the overlay takes the click itself.
  EXPECT_GT(x.input_rectangles(native), 0);
  ASSERT_TRUE(click_centre());
  // xdotool has ended, so the server has its click; a round trip after it brings every event the
  // click gave the game.
  XSync(x.display(), False);
  EXPECT_EQ(game.clicks(), 0);

  ASSERT_TRUE(overlay.set_click_through(true));
  ASSERT_TRUE(wait_for([&] { return x.input_rectangles(native) == 0; }));
  ASSERT_TRUE(click_centre());
  EXPECT_TRUE(wait_for([&] { return game.clicks() == 1; }));
  EXPECT_FALSE(overlay.is_focused().value());

  // Ignoring the cursor is the same empty shape, and it stays while either is on.
  ASSERT_TRUE(overlay.set_ignore_cursor_events(true));
  ASSERT_TRUE(overlay.set_click_through(false));
  // A later change of the same window, once on the display, comes after the shape's.
  ASSERT_TRUE(overlay.set_title("after the style"));
  const Atom utf8 = x.atom("UTF8_STRING");
  ASSERT_TRUE(wait_for([&] { return x.property_text(native, "_NET_WM_NAME", utf8) == "after the style"; }));
  EXPECT_EQ(x.input_rectangles(native), 0);
  ASSERT_TRUE(overlay.set_ignore_cursor_events(false));
  EXPECT_TRUE(wait_for([&] { return x.input_rectangles(native) > 0; }));
  ASSERT_TRUE(overlay.set_click_through(true));
  ASSERT_TRUE(wait_for([&] { return x.input_rectangles(native) == 0; }));

  auto drawn = app.ask_page("overlay", "view", R"JS(
      let view = null;
      for (let i = 0; i < 200 && !view; ++i) {
        view = document.querySelector('[data-view]');
        if (!view) await new Promise((done) => setTimeout(done, 50));
      }
      for (let frame = 0; frame < 3; ++frame) await new Promise((done) => requestAnimationFrame(done));
      await window.__PYLARIX__.invoke('report', { view: view ? view.dataset.view : null });)JS");
  ASSERT_TRUE(drawn);
  EXPECT_EQ(*drawn->find("view"), json::Value("CrosshairOverlayView"));
  EXPECT_TRUE(wait_for([&] { return x.painted(native); })) << "the crosshair reaches the screen";
  EXPECT_TRUE(screenshot("gtk-crosshair-overlay.png"));
}

// Under a window manager (tests/shell/xvfb-openbox-session): the manager frames the windows it
// manages, and a frame around an overlay would take the clicks that the overlay lets through.
TEST_F(GtkHostTest, UnderAWindowManagerOverlaysAreNeverFramedStayOnTopAndLetClicksThrough) {
  if (!x.window_manager_runs()) GTEST_SKIP() << "no window manager: run through tests/shell/xvfb-openbox-session";
  GtkApp app({0, folder.path, {}});
  GameWindow game(x, 0, 0, 1280, 800);
  ::Window game_frame = 0;
  ASSERT_TRUE(wait_for([&] { return (game_frame = x.top_level(game.window())) != game.window(); }))
      << "the window manager frames the game";

  struct Case {
    const char* label;
    std::pair<int, int> centre;  // on the 1280 x 800 screen
  };
  const Case cases[] = {{"overlay", {640, 400}}, {"fps-overlay", {149, 58}}, {"clock-overlay", {99, 47}},
                        {"effects-overlay", {400, 300}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    shell::Window overlay = app.window(c.label);
    ASSERT_TRUE(overlay.set_click_through(true));
    ASSERT_TRUE(overlay.show());
    ::Window native = 0;
    ASSERT_TRUE(wait_for([&] { return (native = x.by_role_anywhere(c.label)) && x.viewable(native); }));
    EXPECT_EQ(x.parent(native), x.root()) << "framed by the window manager";
    EXPECT_TRUE(x.attributes(native).override_redirect);
    EXPECT_EQ(x.input_rectangles(native), 0);

    // The game comes to the front, as when the user clicks it: the overlay goes back above it.
    x.activate(game.window());
    EXPECT_TRUE(wait_for([&] { return x.stack_index(native) > x.stack_index(game_frame); }))
        << x.stack_index(native) << " below " << x.stack_index(game_frame);

    const int before = game.clicks();
    const std::string click =
        "xdotool mousemove " + std::to_string(c.centre.first) + " " + std::to_string(c.centre.second) + " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    EXPECT_TRUE(wait_for([&] { return game.clicks() == before + 1; })) << "the click did not reach the game";
    EXPECT_FALSE(overlay.is_focused().value());
    ASSERT_TRUE(overlay.hide());
  }
  // The main window is the window manager's: framed and decorated as any other.
  ASSERT_TRUE(app.window("main").show());
  ::Window main = 0;
  ASSERT_TRUE(wait_for([&] { return (main = x.by_role_anywhere("main")) && x.viewable(main); }));
  EXPECT_NE(x.parent(main), x.root());
  EXPECT_FALSE(x.attributes(main).override_redirect);
}

TEST_F(GtkHostTest, RegisteredShortcutsFireFromTheKeyboardWithAnyLockKeys) {
  GtkApp app({0, folder.path, [](shell::AppHandle a) { return a.shortcuts().register_shortcut("Ctrl+Shift+X"); }});
  auto presses = [&] {
    std::lock_guard lock(app.recorded.mutex);
    return app.recorded.presses;
  };
  x.chord({XK_Control_L, XK_Shift_L, XK_x});
  ASSERT_TRUE(wait_for([&] { return presses().size() == 2; }));
  EXPECT_EQ(presses(), (std::vector<std::string>{"Ctrl+Shift+X down", "Ctrl+Shift+X up"}));

  // With Num Lock and Caps Lock on, which X counts as modifiers.
  x.chord({XK_Num_Lock});
  x.chord({XK_Caps_Lock});
  x.chord({XK_Control_L, XK_Shift_L, XK_x});
  x.chord({XK_Num_Lock});
  x.chord({XK_Caps_Lock});
  ASSERT_TRUE(wait_for([&] { return presses().size() == 4; }));

  // From another thread; a combination not registered, then no longer registered, does nothing.
  ASSERT_TRUE(app.handle.shortcuts().register_shortcut("Alt+F8"));
  x.chord({XK_Control_L, XK_Shift_L, XK_c});
  x.chord({XK_Alt_L, XK_F8});
  ASSERT_TRUE(wait_for([&] { return presses().size() == 6; }));
  ASSERT_TRUE(app.handle.shortcuts().unregister_shortcut("Alt+F8"));
  x.chord({XK_Alt_L, XK_F8});
  x.chord({XK_Control_L, XK_Shift_L, XK_x});
  ASSERT_TRUE(wait_for([&] { return presses().size() == 8; }));
  EXPECT_EQ(presses(), (std::vector<std::string>{"Ctrl+Shift+X down", "Ctrl+Shift+X up", "Ctrl+Shift+X down",
                                                 "Ctrl+Shift+X up", "Alt+F8 down", "Alt+F8 up", "Ctrl+Shift+X down",
                                                 "Ctrl+Shift+X up"}));
}

TEST_F(GtkHostTest, ACombinationAnotherProgramHoldsFailsToRegister) {
  GtkApp app({0, folder.path, {}});
  OtherProgram holder({"--hold-key", std::to_string(ControlMask | Mod1Mask), std::to_string(XK_k)});
  ASSERT_EQ(holder.line(), "held");
  auto refused = app.handle.shortcuts().register_shortcut("Ctrl+Alt+K");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to register shortcut Ctrl+Alt+K: Hot key is already registered. (os error 1409)");
  EXPECT_FALSE(app.handle.shortcuts().is_registered("Ctrl+Alt+K"));
  // Its lock-key variants, grabbed before the refusal, were let go again.
  OtherProgram variant({"--hold-key", std::to_string(ControlMask | Mod1Mask | LockMask), std::to_string(XK_k)});
  EXPECT_EQ(variant.line(), "held");
  // Other combinations still register.
  EXPECT_TRUE(app.handle.shortcuts().register_shortcut("Ctrl+Alt+J"));
}

TEST_F(GtkHostTest, ASecondInstanceBringsBackTheHiddenMainWindowByItsTitle) {
  GtkApp app({0, folder.path, {}});
  ::Window main = 0;
  ASSERT_TRUE(wait_for([&] { return (main = x.by_role("main")) != 0; }));
  EXPECT_FALSE(x.viewable(main));
  EXPECT_EQ(OtherProgram({"--raise", "Pylarix"}).wait(), 0);
  ASSERT_TRUE(wait_for([&] { return x.viewable(main) && app.window("main").is_focused().value(); }));
  EXPECT_TRUE(wait_for([&] { return x.focus() == main; }));
  // The overlays' titles are not the main window's.
  EXPECT_EQ(OtherProgram({"--raise", "Pylarix Effects Overlay"}).wait(), 1);
  EXPECT_FALSE(app.window("effects-overlay").is_visible().value());
}

TEST_F(GtkHostTest, WebStorageIsSharedByTheWindowsAndKeptAcrossRunsAndHiddenTimersRunFully) {
  std::uint16_t port = 0;
  {
    GtkApp app({0, folder.path, {}});
    port = app.handle.port();
    auto stored = app.ask_page("main", "stored", R"JS(
        localStorage.setItem('pylar-test', 'kept');
        const db = await new Promise((ok, fail) => {
          const open = indexedDB.open('pylar-test', 1);
          open.onupgradeneeded = () => open.result.createObjectStore('items');
          open.onsuccess = () => ok(open.result);
          open.onerror = () => fail(open.error);
        });
        await new Promise((ok, fail) => {
          const tx = db.transaction('items', 'readwrite');
          tx.objectStore('items').put('kept too', 'a');
          tx.oncomplete = ok;
          tx.onerror = () => fail(tx.error);
        });
        await window.__PYLARIX__.invoke('report', { stored: true });)JS");
    ASSERT_TRUE(stored);
    // Another page hears of the write a moment later, with a storage event.
    auto shared = app.ask_page("fps-overlay", "shared", R"JS(
        const shared = localStorage.getItem('pylar-test') ?? await new Promise((done) =>
          addEventListener('storage', (event) => { if (event.key === 'pylar-test') done(event.newValue); }));
        await window.__PYLARIX__.invoke('report', { shared });)JS");
    ASSERT_TRUE(shared);
    EXPECT_EQ(*shared->find("shared"), json::Value("kept"));

    // Ten ticks of a 50 ms timer in a window that was never shown: half a second, longer on a busy
    // machine; throttled to once a second they would take at least nine.
    auto ticks = app.ask_page("clock-overlay", "seconds", R"JS(
        const started = performance.now();
        let ticks = 0;
        await new Promise((done) => {
          const timer = setInterval(() => {
            if (++ticks < 10) return;
            clearInterval(timer);
            done();
          }, 50);
        });
        const seconds = (performance.now() - started) / 1000;
        await window.__PYLARIX__.invoke('report', { seconds, visibility: document.visibilityState });)JS");
    ASSERT_TRUE(ticks);
    EXPECT_EQ(*ticks->find("visibility"), json::Value("hidden"));
    EXPECT_LT(ticks->find("seconds")->to_double(), 9) << json::write(*ticks);
    // The storage writes its changes to disk a moment after the page's calls, and the next run
    // reads them from there: local storage keeps its values as UTF-16, IndexedDB this text as it is.
    EXPECT_TRUE(wait_for([&] {
      return folder_holds(folder.path / "localstorage", std::string("k\0e\0p\0t\0", 8)) &&
             folder_holds(folder.path / "databases" / "indexeddb", "kept too");
    }));
  }
  GtkApp again({port, folder.path, {}});
  auto kept = again.ask_page("main", "kept", R"JS(
      const db = await new Promise((ok, fail) => {
        const open = indexedDB.open('pylar-test', 1);
        open.onsuccess = () => ok(open.result);
        open.onerror = () => fail(open.error);
      });
      const item = await new Promise((ok) => {
        const get = db.transaction('items').objectStore('items').get('a');
        get.onsuccess = () => ok(get.result);
        get.onerror = () => ok(null);
      });
      await window.__PYLARIX__.invoke('report', { kept: localStorage.getItem('pylar-test'), item });)JS");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept->find("kept"), json::Value("kept"));
  EXPECT_EQ(*kept->find("item"), json::Value("kept too"));
}

// A window whose page is let go while hidden shows a page loaded anew; any other keeps its page.
TEST_F(GtkHostTest, AWindowWhosePageIsLetGoWhileHiddenShowsItAnew) {
  GtkApp app({0, folder.path, {}, 0, {"effects-overlay"}});
  for (const auto& [label, anew] : {std::pair{"effects-overlay", true}, std::pair{"fps-overlay", false}}) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(app.window(label).show());
    // Each window's own report keys: a report stays recorded for the whole run.
    const std::string first = std::string(anew ? "released" : "kept") + "First";
    const std::string again = std::string(anew ? "released" : "kept") + "Again";
    auto marked = app.ask_page(label, first, R"JS(
        window.__mark = 'the first document';
        await window.__PYLARIX__.invoke('report', { )JS" + first + R"JS(: true });)JS");
    ASSERT_TRUE(marked);
    ASSERT_TRUE(app.window(label).hide());
    // The release waits for a turn of the loop after the hide; two posted turns come after it.
    std::promise<void> turns;
    app.handle.post([&] { app.handle.post([&] { turns.set_value(); }); });
    turns.get_future().wait();
    ASSERT_TRUE(app.window(label).show());
    auto shown = app.ask_page(label, again, R"JS(
        await window.__PYLARIX__.invoke('report', { )JS" + again + R"JS(: window.__mark ?? null, query: location.search });)JS");
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown->find(again), anew ? json::Value() : json::Value("the first document"));
    // The window's own page again.
    EXPECT_EQ(*shown->find("query"), json::Value(anew ? "?effectsOverlay" : "?fpsOverlay"));
    ASSERT_TRUE(app.window(label).hide());
  }
}

// What a page stores, as local storage keeps it on disk (UTF-16).
std::string utf16(std::string_view text) {
  std::string out;
  for (char c : text) out += c, out += '\0';
  return out;
}

// Stores the values in the main page (local storage, and one IndexedDB record), and waits until
// the storage has them on disk, where the next start reads them.
void store_in_main(GtkApp& app, const fs::path& folder, const std::string& local, const std::string& record) {
  auto stored = app.ask_page("main", "stored", R"JS(
      localStorage.clear();
      localStorage.setItem('pylar-test', ')JS" + local + R"JS(');
      localStorage.setItem('pylar-ui', JSON.stringify({ theme: 'light' }));
      const db = await new Promise((ok, fail) => {
        const open = indexedDB.open('pylar-color-studio', 1);
        open.onupgradeneeded = () => open.result.createObjectStore('library');
        open.onsuccess = () => ok(open.result);
        open.onerror = () => fail(open.error);
      });
      await new Promise((ok, fail) => {
        const tx = db.transaction('library', 'readwrite');
        tx.objectStore('library').put({ profiles: { [')JS" + record + R"JS(']: { gamma: 1.2 } }, slots: { A: null, B: null } }, 'current');
        tx.oncomplete = ok;
        tx.onerror = () => fail(tx.error);
      });
      db.close();
      await window.__PYLARIX__.invoke('report', { stored: true });)JS");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(wait_for([&] {
    return folder_holds(folder / "localstorage", utf16(local)) && folder_holds(folder / "databases" / "indexeddb", record);
  }));
}

// What the main page and the HUD's page find: the stored text, the keys, and the IndexedDB profile's names.
json::Value found_in(GtkApp& app, const std::string& label) {
  auto found = app.ask_page(label, "found", R"JS(
      const db = await new Promise((ok, fail) => {
        const open = indexedDB.open('pylar-color-studio', 1);
        open.onupgradeneeded = () => open.result.createObjectStore('library');
        open.onsuccess = () => ok(open.result);
        open.onerror = () => fail(open.error);
      });
      const record = await new Promise((ok) => {
        const get = db.transaction('library').objectStore('library').get('current');
        get.onsuccess = () => ok(get.result);
        get.onerror = () => ok(null);
      });
      db.close();
      await window.__PYLARIX__.invoke('report', { found: localStorage.getItem('pylar-test'),
        keys: Object.keys(localStorage).sort().join(','), profiles: Object.keys(record?.profiles ?? {}).join(',') });)JS");
  return found ? *found : json::Value();
}

// The pages' storage belongs to their origin, which carries the loopback port: a start on another
// port finds what the last start stored, whatever an earlier start on that port left there.
TEST_F(GtkHostTest, StoredValuesSurviveARestartOnAnotherPort) {
  std::uint16_t first = 0, second = 0;
  {
    GtkApp app({0, folder.path, {}});
    first = app.handle.port();
    store_in_main(app, folder.path, "kept on the first port", "first-profile");
  }
  {
    GtkApp app({0, folder.path, {}});
    second = app.handle.port();
    ASSERT_NE(second, first);
    for (const char* label : {"main", "fps-overlay"}) {
      json::Value found = found_in(app, label);
      ASSERT_NE(found.find("found"), nullptr) << label;
      EXPECT_EQ(*found.find("found"), json::Value("kept on the first port")) << label;
      EXPECT_EQ(*found.find("keys"), json::Value("pylar-test,pylar-ui")) << label;
      EXPECT_EQ(*found.find("profiles"), json::Value("first-profile")) << label;
    }
    store_in_main(app, folder.path, "kept on the second port", "second-profile");
  }
  // Back on the first port, which still holds the first start's values: the second start's count.
  GtkApp app({first, folder.path, {}});
  json::Value found = found_in(app, "main");
  ASSERT_NE(found.find("found"), nullptr);
  EXPECT_EQ(*found.find("found"), json::Value("kept on the second port"));
  EXPECT_EQ(*found.find("keys"), json::Value("pylar-test,pylar-ui"));
  EXPECT_EQ(*found.find("profiles"), json::Value("second-profile"));
}

// Before the host carried the storage from start to start, it stayed under the installation's
// port: the first start that carries finds it there, once; an origin that holds values already
// keeps its own.
TEST_F(GtkHostTest, WhatEarlierStartsKeptUnderTheInstallationsPortIsCarriedOverOnce) {
  std::uint16_t installation = 0;
  {
    GtkApp app({0, folder.path, {}});
    installation = app.handle.port();
    store_in_main(app, folder.path, "kept by an earlier build", "earlier-profile");
  }
  // As an earlier build left the folder: no record of the current origin.
  ASSERT_TRUE(fs::remove(folder.path / "storage-origin"));
  std::uint16_t other = 0;
  {
    GtkApp app({0, folder.path, {}, installation});
    other = app.handle.port();
    ASSERT_NE(other, installation);
    json::Value found = found_in(app, "main");
    ASSERT_NE(found.find("found"), nullptr);
    EXPECT_EQ(*found.find("found"), json::Value("kept by an earlier build"));
    EXPECT_EQ(*found.find("profiles"), json::Value("earlier-profile"));
    store_in_main(app, folder.path, "kept since", "later-profile");
  }
  // Once only: the record now names the other port's origin, so what the installation's port
  // still holds is not carried again.
  ASSERT_TRUE(fs::remove(folder.path / "storage-origin"));
  GtkApp app({other, folder.path, {}, installation});
  json::Value found = found_in(app, "main");
  ASSERT_NE(found.find("found"), nullptr);
  EXPECT_EQ(*found.find("found"), json::Value("kept since"));
  EXPECT_EQ(*found.find("profiles"), json::Value("later-profile"));
}

// The tray icon as a panel sees it: the StatusNotifierItem and its menu over D-Bus. The item is
// no menu: the panel activates it on a left click, and the icon's handler hears that click.
TEST_F(GtkHostTest, TheTrayIconShowsItsTooltipAndItsMenuWorks) {
  std::mutex mutex;
  std::vector<std::string> clicked;
  std::vector<shell::TrayIconEvent> icon_events;
  GtkApp app({0, folder.path, [&](shell::AppHandle a) -> shell::Result<void> {
                shell::TrayIconOptions tray;
                tray.id = "pylar-main";
                tray.tooltip = "Pylarix — нажмите, чтобы открыть";
                tray.icon = shell::render_application_mark(32);
                tray.menu = {{"velk-open", "Открыть Pylarix", true, std::nullopt},
                             {"velk-hide", "Скрыть все эффекты", true, std::nullopt},
                             {"velk-night-pause", "Ночной Vision: пауза до завтра", true, std::nullopt},
                             {"velk-quit", "Выйти", true, std::nullopt}};
                tray.show_menu_on_left_click = false;
                tray.on_icon_event = [&](const shell::TrayIconEvent& event) {
                  std::lock_guard lock(mutex);
                  icon_events.push_back(event);
                };
                tray.on_menu_event = [&, a](const std::string& id) {
                  {
                    std::lock_guard lock(mutex);
                    clicked.push_back(id);
                  }
                  if (id == "velk-open") a.restore_and_focus("main");
                };
                return a.tray().create(std::move(tray));
              }});
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_TRUE(bus) << (error ? error->message : "");
  const char* name = g_dbus_connection_get_unique_name(bus);  // the host shares this connection
  const char* item = "/org/pylarix/StatusNotifierItem/pylar_main";
  auto call = [&](const char* path, const char* interface, const char* method, GVariant* args) {
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
    if (failure) ADD_FAILURE() << method << ": " << failure->message, g_error_free(failure);
    return reply;
  };
  GVariant* title = nullptr;
  ASSERT_TRUE(wait_for([&] {
    GError* failure = nullptr;
    title = g_dbus_connection_call_sync(bus, name, item, "org.freedesktop.DBus.Properties", "Get",
                                        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
    if (failure) g_error_free(failure);
    return title != nullptr;
  }));
  GVariant* value = nullptr;
  g_variant_get(title, "(v)", &value);
  EXPECT_STREQ(g_variant_get_string(value, nullptr), "Pylarix — нажмите, чтобы открыть");
  g_variant_unref(value);
  g_variant_unref(title);

  GVariant* is_menu = call(item, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ItemIsMenu"));
  ASSERT_TRUE(is_menu);
  g_variant_get(is_menu, "(v)", &value);
  EXPECT_FALSE(g_variant_get_boolean(value));
  g_variant_unref(value);
  g_variant_unref(is_menu);

  const std::string menu = std::string(item) + "/Menu";
  GVariant* layout = call(menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(layout);
  std::vector<std::pair<int, std::string>> items;
  {
    guint revision = 0;
    GVariant* root = nullptr;
    g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* properties = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      properties = g_variant_get_child_value(child, 1);
      const char* label = nullptr;
      if (g_variant_lookup(properties, "label", "&s", &label)) items.push_back({id, label});
      g_variant_unref(properties);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
  }
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].second, "Открыть Pylarix");
  EXPECT_EQ(items[3].second, "Выйти");

  EXPECT_FALSE(app.window("main").is_visible().value());
  GVariant* done = call(menu.c_str(), "com.canonical.dbusmenu", "Event",
                        g_variant_new("(isvu)", items[0].first, "clicked", g_variant_new_int32(0), 0u));
  if (done) g_variant_unref(done);
  ::Window main = x.by_role("main");
  EXPECT_TRUE(wait_for([&] { return x.viewable(main); }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(clicked, std::vector<std::string>{"velk-open"});
  }

  GVariant* activated = call(item, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 12, 34));
  if (activated) g_variant_unref(activated);
  GVariant* secondary = call(item, "org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new("(ii)", 5, 6));
  if (secondary) g_variant_unref(secondary);
  EXPECT_TRUE(wait_for([&] {
    std::lock_guard lock(mutex);
    return icon_events.size() == 2;
  }));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(icon_events.size(), 2u);
    EXPECT_EQ(icon_events[0].kind, shell::TrayIconEvent::Kind::Click);
    EXPECT_EQ(icon_events[0].button, shell::MouseButton::Left);
    EXPECT_EQ(icon_events[0].button_state, shell::MouseButtonState::Up);
    EXPECT_EQ(icon_events[0].position, (shell::PhysicalPosition{12, 34}));
    EXPECT_EQ(icon_events[1].button, shell::MouseButton::Middle);
  }
  EXPECT_EQ(app.handle.tray().state("pylar-main")->menu_opened, 0u);
  g_object_unref(bus);
}

// GDK_SCALE=2: the records' logical sizes are twice as many device pixels, and physical sizes
// set by the program are device pixels.
TEST_F(GtkHostTest, SizesAndPlacesArePhysicalPixelsWithTheMonitorsScale) {
  if (gtk_started) GTEST_SKIP() << "GTK already started in this process; runs on its own under ctest";
  setenv("GDK_SCALE", "2", 1);
  GtkApp app({0, folder.path, {}});
  unsetenv("GDK_SCALE");
  auto monitors = app.handle.window_manager().monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].scale_factor, 2.0);
  EXPECT_EQ(monitors[0].size, (shell::PhysicalSize{1280, 800}));
  ::Window overlay = 0;
  ASSERT_TRUE(wait_for([&] { return (overlay = x.by_role("overlay")) != 0; }));
  EXPECT_EQ(x.attributes(overlay).width, 800);
  shell::Window window = app.window("overlay");
  EXPECT_EQ(window.inner_size().value(), (shell::PhysicalSize{800, 800}));
  ASSERT_TRUE(window.set_size(shell::PhysicalSize{400, 400}));
  ASSERT_TRUE(window.set_position(shell::PhysicalPosition{440, 200}));
  ASSERT_TRUE(window.show());
  EXPECT_TRUE(wait_for([&] {
    return x.viewable(overlay) && x.attributes(overlay).width == 400 && x.place(overlay) == std::make_pair(440, 200);
  })) << x.attributes(overlay).width << "x" << x.attributes(overlay).height << " at " << x.place(overlay).first << ","
      << x.place(overlay).second;
  EXPECT_EQ(window.inner_size().value(), (shell::PhysicalSize{400, 400}));

  // A resizable window, shown, then resized.
  ::Window hud = x.by_role("fps-overlay");
  EXPECT_EQ(x.attributes(hud).width, 500);
  shell::Window fps = app.window("fps-overlay");
  ASSERT_TRUE(fps.show());
  ASSERT_TRUE(wait_for([&] { return x.viewable(hud) && x.place(hud) == std::make_pair(48, 48); }));
  ASSERT_TRUE(fps.set_size(shell::PhysicalSize{300, 100}));
  EXPECT_TRUE(wait_for([&] { return x.attributes(hud).width == 300 && x.attributes(hud).height == 100; }))
      << x.attributes(hud).width << "x" << x.attributes(hud).height;
  EXPECT_EQ(fps.inner_size().value(), (shell::PhysicalSize{300, 100}));
}

// The other program's side.
int hold_key(unsigned modifiers, KeySym sym) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 2;
  static int error = 0;
  XSetErrorHandler([](Display*, XErrorEvent* e) {
    error = e->error_code;
    return 0;
  });
  XGrabKey(display, XKeysymToKeycode(display, sym), modifiers, DefaultRootWindow(display), False, GrabModeAsync,
           GrabModeAsync);
  XSync(display, False);
  std::printf("%s\n", error ? "refused" : "held");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) == 1) {
  }
  XCloseDisplay(display);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--hold-key") {
    return hold_key(static_cast<unsigned>(std::stoul(argv[2])), static_cast<KeySym>(std::stoul(argv[3])));
  }
  if (argc == 3 && std::string(argv[1]) == "--raise") {
    auto found = shell::raise_desktop_window(argv[2]);
    return found && *found ? 0 : 1;
  }
  testing::InitGoogleTest(&argc, argv);
  int result = 1;
  std::thread tests([&] {
    result = RUN_ALL_TESTS();
    UiThread::get().done();
  });
  UiThread::get().serve();
  tests.join();
  return result;
}
