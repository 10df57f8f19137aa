#pragma once
// The Windows window host (private to the framework): the UI thread's loop is a Win32 message
// loop; tray icons are notification-area icons (Shell_NotifyIconW, version 4) with their menus
// (TrackPopupMenuEx); global shortcuts are hot keys (RegisterHotKey) of a message-only window.
//
// No window of the framework has a web view here yet, so none is mapped: the window records stay
// the framework's state. A show asked of the window named by HostOptions::browser_window opens
// its address in the user's default browser instead, once per request (the clicks of a double
// click on a tray icon are one).

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_core.h"
#include "shell/host.h"
#include "shell/host_loop.h"

namespace shell::detail {

class Win32Host final : public WindowHost {
 public:
  explicit Win32Host(AppCore& core);
  ~Win32Host() override;

  Result<void> start() override;
  void post(std::function<void()> job) override;
  void run() override;
  void stop() override;
  void finish() override;
  void tray_changed(const std::string& id) override;
  void show_requested(const Window& window) override;
  std::optional<Result<json::Value>> control(std::string_view op, const json::Value& request) override;

  struct NativeTray {
    std::string id;
    UINT number = 0;  // the icon's id towards the shell
    bool added = false;
    HICON icon = nullptr;
    std::optional<Icon> picture;  // what `icon` was made from
    std::wstring tooltip;
    std::vector<MenuItem> menu;
  };

  struct HotKey {
    Shortcut shortcut;
    int number = 0;
  };

 private:
  bool applying_now() const;  // on the UI thread, between start and finish
  template <class T>
  Result<T> call_on_ui(std::function<Result<T>()> job) {
    return detail::call_on_ui<T>(*this, core_, running_, std::move(job));
  }
  void wake();
  void run_jobs();
  static LRESULT CALLBACK message_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK tray_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  // the browser (host_win32.cpp)
  void open_in_browser(const std::string& address);

  // tray (tray_win32.cpp)
  void sync_tray(const std::string& id);
  bool notify(NativeTray& tray, DWORD action);
  void icon_message(UINT number, UINT event, int x, int y);
  void show_menu(const std::string& id, int x, int y);
  void shell_restarted();
  void remove_trays();
  json::Value tray_report(const std::string& id);

  // hot keys (keys_win32.cpp)
  Result<void> grab(const Shortcut& shortcut);
  void release(const Shortcut& shortcut);
  void hot_key(int number);
  void release_all();

  AppCore& core_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> running_{false};  // the loop runs jobs
  bool started_ = false, finished_ = false;
  bool com_ = false;

  std::mutex jobs_mutex_;
  std::deque<std::function<void()>> jobs_;
  bool wake_pending_ = false;          // under jobs_mutex_
  bool closed_ = false;                // no more jobs taken, under jobs_mutex_
  std::atomic<HWND> messages_{nullptr};  // message-only: jobs and hot keys
  HWND tray_window_ = nullptr;           // hidden top-level: icons, menus, the shell's restart

  UINT taskbar_created_ = 0;
  std::map<std::string, NativeTray> trays_;
  UINT next_tray_number_ = 1;
  struct OpenMenu {
    std::string tray;
    HMENU menu = nullptr;
    std::vector<std::string> items;
  };
  std::optional<OpenMenu> open_menu_;
  unsigned menus_shown_ = 0;

  std::vector<HotKey> hot_keys_;
  int next_hot_key_ = 1;

  // The second click of a double click (the double click and the release after it) repeats the
  // first one's request: what it shows opens no second browser.
  bool double_clicking_ = false;
  bool repeated_click_ = false;  // while such a click is told to the icon's handler
};

// The icons' messages to the tray window.
inline constexpr UINT kTrayMessage = WM_APP + 3;

// The virtual-key code of a shortcut's key name (parse_shortcut's names); 0 for none.
std::uint32_t virtual_key_of(std::string_view key);

}  // namespace shell::detail
