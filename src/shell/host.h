#pragma once
// A window host (private to the framework): the UI thread's loop, and the native side of the
// windows, tray icons and shortcut grabs, kept in step with the framework's state.
//
//   headless   an Asio io_context; windows, icons and shortcuts are state only
//   gtk        the GTK main loop; GTK windows with WebKitGTK views, status-notifier or XEmbed
//              tray icons, X11 key grabs
//   win32      a Win32 message loop; notification-area icons, hot keys; no window for a page yet

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "shell/result.h"
#include "shell/windows.h"

namespace shell::detail {

struct AppCore;

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // On the UI thread, before the first job runs. A failure ends run() with 101.
  virtual Result<void> start() = 0;
  // Any thread. The job runs on the UI thread, later, never inside the caller; jobs posted from
  // one thread run in order. Jobs still queued when the loop ends are dropped.
  virtual void post(std::function<void()> job) = 0;
  // The loop, on the UI thread, until stop().
  virtual void run() = 0;
  // Any thread; also before run(), which then returns at once.
  virtual void stop() = 0;
  // On the UI thread after the loop: the native windows, icons and grabs go.
  virtual void finish() = 0;

  // A window's state changed (any thread).
  virtual void window_changed(const Window&, WindowChange) {}
  // A show was asked of a window, hidden or shown already (any thread).
  virtual void show_requested(const Window&) {}
  // A tray icon was created, changed or removed (any thread).
  virtual void tray_changed(const std::string&) {}
  // Test aid: the control channel's operations of this host's own; nothing for an op it has not.
  virtual std::optional<Result<json::Value>> control(std::string_view, const json::Value&) { return std::nullopt; }
  // Test aid: runs a script in the page of a window.
  virtual Result<void> run_script(std::string_view, std::string) {
    return Failure{"this window host shows no pages"};
  }
};

std::unique_ptr<WindowHost> make_headless_host();

// The gtk host is a module of its own (PYLARIX_GTK_HOST_MODULE, the build's path of it), loaded on
// first use, so a headless core never loads GTK, WebKit and their libraries. It reaches the
// framework through the executable's exported symbols and stays loaded to the end.
// Loads the module; fails with the loader's text.
Result<std::unique_ptr<WindowHost>> make_gtk_host(AppCore& core);
// Whether the gtk host can be loaded and reach a display; the failure names what is missing.
Result<void> gtk_display_available();

// The Windows host (host_win32.cpp); elsewhere it fails with a text that says so.
Result<std::unique_ptr<WindowHost>> make_win32_host(AppCore& core);

}  // namespace shell::detail
