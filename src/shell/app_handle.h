#pragma once
// The handle of the running application: the state registry, the windows, event emission, the
// tray and shortcut services, the runtime and the UI thread. Cheap to copy; usable from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "shell/context.h"
#include "shell/events.h"
#include "shell/result.h"
#include "shell/runtime.h"
#include "shell/shortcuts.h"
#include "shell/state_registry.h"
#include "shell/tray.h"
#include "shell/updater.h"
#include "shell/windows.h"

namespace shell {

namespace detail {
struct AppCore;
}

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  explicit operator bool() const { return core_ != nullptr; }

  StateRegistry& states() const;
  template <class T>
  T& state() const {
    return states().get<T>();
  }
  template <class T>
  T* try_state() const {
    return states().try_get<T>();
  }

  const AppContext& context() const;
  // The folder that holds the files shipped with the program (on Windows the executable's).
  Result<std::string> resource_dir() const;
  std::uint16_t port() const;

  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> windows() const;
  // A window made later (the game panel). Its page address is relative to the documents.
  Result<Window> create_window(const WindowConfig& config) const;
  WindowManager& window_manager() const;
  // Shows, restores and focuses a window, on the UI thread (for a second instance's request).
  void restore_and_focus(std::string_view label) const;

  // Events; payloads are JSON values or JSON text. emit: every listener of the event in every
  // window. emit_to(label): the documents of the windows with that label.
  Result<void> emit(std::string_view event, const json::Value& payload) const;
  Result<void> emit_json(std::string_view event, std::string_view payload) const;
  Result<void> emit_to(std::string_view label, std::string_view event, const json::Value& payload) const;
  Result<void> emit_to_json(std::string_view label, std::string_view event, std::string_view payload) const;
  Result<void> emit_to(const EventTarget& target, std::string_view event, const json::Value& payload) const;

  Runtime& runtime() const;
  TrayService& tray() const;
  ShortcutService& shortcuts() const;
  updater::Service* updater() const;  // nullptr when none was registered

  void post(std::function<void()> job) const;  // runs on the UI thread
  bool on_ui_thread() const;
  // Ends the event loop; run() then delivers the exit event and returns the code.
  void exit(int code) const;
  // What the framework undoes before the process ends outside its loop (an update's install):
  // the tray icons leave the notification area. Any thread.
  void cleanup_before_exit() const;

  // Test aid of the gtk host: runs a script in the page of the window with that label (any
  // thread; the script runs later). The headless host has no pages and fails.
  Result<void> run_page_script(std::string_view label, std::string script) const;

 private:
  std::shared_ptr<detail::AppCore> core_;
};

}  // namespace shell
