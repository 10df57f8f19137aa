#pragma once
// Assembling and running the application on the framework:
//
//   shell::Builder builder;
//   builder.manage<NightState>(…);                       // states, in order, once each
//   builder.updater(service).dialog().global_shortcut(handle_hotkey);
//   builder.setup(setup_app).on_window_event(on_window_event).invoke_handler(invoke_handler);
//   auto context = shell::build_app_context_on_thread(documents);   // 8 MiB stack, joined
//   auto app = builder.build(std::move(*context), host_options);
//   return app->run(handle_run_event);                   // the exit code
//
// run() is the UI thread's loop (headless host: an Asio io_context; gtk host: the GTK main loop).
// Its first turn creates the configured windows (hidden) and calls the setup hook; a setup
// failure ends run() with 101.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "shell/app_handle.h"
#include "shell/context.h"
#include "shell/invoke.h"
#include "shell/result.h"

namespace shell {

enum class RunEvent { Ready, Exit };

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused };
  Kind kind = Kind::CloseRequested;
  bool focused = false;  // Focused
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

// The window host: `headless` keeps windows, tray icons and shortcuts as state only (tests);
// `gtk` shows them on the X11 desktop: GTK windows with WebKitGTK views, a status-notifier or
// XEmbed tray icon, X11 key grabs; `win32` (the Windows build only) puts the icons in the
// notification area and registers hot keys, and shows no window for a page yet.
enum class HostKind { Headless, Gtk, Win32 };

// "gtk" or "headless" (and "win32" in the Windows build); nullopt for any other text.
std::optional<HostKind> parse_host_kind(std::string_view text);
// The host named by the environment variable PYLARIX_HOST ("gtk" or "headless"); headless when it
// is unset or empty. Another value fails with a text that says so.
Result<HostKind> host_kind_from_environment();

struct HostOptions {
  HostKind host = HostKind::Headless;
  std::uint16_t port = 0;  // the installation's fixed port; 0 takes any free one (tests)
  // headless: the desktop's monitors (the gtk host reads them from the display)
  std::vector<Monitor> monitors = {{"\\\\.\\DISPLAY1", {0, 0}, {1920, 1080}, 1.0}};
  unsigned worker_threads = 4;
  unsigned blocking_threads = 8;
  // The clock the loopback server waits on after a failed accept; null: the machine's.
  platform::Clock* clock = nullptr;
  // The test control channel, off unless enabled; its requests carry this token.
  bool control_enabled = false;
  std::string control_token;
  // headless: combinations another program holds, so registering them fails
  std::vector<std::string> shortcuts_held_elsewhere;
  // gtk: the folder of the web views' storage (web storage, IndexedDB, cache), shared by every
  // window of the origin. Empty: "<user data folder>/<identifier>/webview".
  std::string web_data_folder;
  // gtk: the loopback port under whose origin the pages kept their storage before it was carried
  // from start to start (the installation's default); 0: none.
  std::uint16_t first_storage_port = 0;
  // gtk: the windows whose page is let go a while after they hide, with all it painted, and
  // loaded anew when they show: windows shown now and then, whose pages ask for their state as
  // they load and do nothing while hidden.
  std::vector<std::string> released_while_hidden;
  // gtk: how long such a window keeps its page after it hides, so that a quick hide and show (a
  // toggle, the emergency hide undone) does not load it again.
  unsigned release_after_ms = 3000;
  // gtk: the background of the page documents ("#rrggbb"), shown by a window that is not
  // see-through until its page paints; empty: the web view's own (white).
  std::string page_background;
  // The folder of the files shipped beside the executable; empty: the executable's own folder.
  std::string resource_dir;
  // Platform glue: every window change, on the thread that made it.
  std::function<void(const Window&, WindowChange)> on_window_change;
  // gtk: once, on the UI thread, when the first tray icon is created and no tray of the desktop
  // (a status-notifier host or an XEmbed system tray) can show it.
  std::function<void()> on_no_desktop_tray;
  // gtk: on the UI thread, when the host finds no compositing manager on the display (at start,
  // or when the one that ran has gone). See-through windows cannot be blended then.
  std::function<void()> on_no_compositor;
  // gtk: the text a show of a see-through window over a whole monitor is refused with while no
  // compositing manager runs (the window would be an opaque black screen).
  std::string no_compositor_refusal = "no compositing manager runs: a see-through window over a whole monitor is not shown";
  // win32: the window whose shows open its address in the user's default browser, as no window
  // shows a page there yet; empty for none. The clicks of one double click are one show.
  std::string browser_window;
  // win32: on the UI thread, when the default browser could not be started for that address.
  std::function<void(const std::string& address, const std::string& error)> on_browser_failed;
};

using SetupHook = std::function<Result<void>(AppHandle)>;
using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;
// Returns whether the name was handled; a handled request is answered by the handler (at once, or
// later from a task). An unhandled one is answered "Command <name> not found".
using InvokeHandler = std::function<bool(CommandRequest&)>;
using ShortcutHandler = std::function<void(AppHandle, const Shortcut&, ShortcutState)>;
using RunEventHandler = std::function<void(AppHandle, RunEvent)>;
// An operation of the test control channel that the application adds, run on the UI thread: its
// JSON answer, or a failure's text. Only the control channel reaches it, never a page.
using ControlOperation = std::function<Result<json::Value>(AppHandle, const json::Value& request)>;

class App {
 public:
  AppHandle handle() const { return AppHandle(core_); }
  // The main thread becomes the UI thread until an exit is asked for; returns the exit code.
  int run(RunEventHandler on_event = {});

 private:
  friend class Builder;
  explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::AppCore> core_;
};

class Builder {
 public:
  Builder();

  template <class T, class... Args>
  Builder& manage(Args&&... args) {
    states_->manage<T>(std::forward<Args>(args)...);
    return *this;
  }
  Builder& updater(std::shared_ptr<updater::Service> service);
  Builder& dialog();
  Builder& global_shortcut(ShortcutHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& invoke_handler(InvokeHandler handler);
  // Events that only the core sends: a page's emit or emit_to of one of them is refused, so a
  // window cannot make another page act on a document of its choosing.
  Builder& core_events(std::vector<std::string> names);
  // Events whose every payload is the whole state a page shows, which a page takes as it comes
  // and for which a repeat changes nothing: a document is not sent a repeat (EventBus).
  Builder& state_events(std::vector<std::string> names);
  // A control-channel operation {"op": name, …}; the framework's own names stay its own.
  Builder& control_operation(std::string name, ControlOperation operation);

  // Starts the runtime and the loopback server. A failure (such as a port in use) is the
  // framework's text.
  Result<App> build(AppContext context, HostOptions options);

 private:
  std::shared_ptr<StateRegistry> states_;
  std::shared_ptr<updater::Service> updater_;
  bool dialog_ = false;
  ShortcutHandler shortcut_handler_;
  SetupHook setup_;
  WindowEventHandler window_event_;
  InvokeHandler invoke_;
  std::vector<std::string> core_events_;
  std::vector<std::string> state_events_;
  std::map<std::string, ControlOperation, std::less<>> control_operations_;
};

// A second instance on the X11 desktop: finds the frontmost top-level window, hidden ones
// included, whose title is exactly `title`, and brings it to the front through the window manager
// (_NET_ACTIVE_WINDOW); a window of the gtk host is also shown, restored and focused by its own
// program. False when there is no such window; a failure when there is no display.
Result<bool> raise_desktop_window(std::string_view title);

// JSON forms used by the framework's replies and the control channel.
json::Value to_json(const Monitor& monitor);
json::Value to_json(const WindowSnapshot& window);

}  // namespace shell
