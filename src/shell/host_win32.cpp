// The Windows window host: the message loop, the jobs posted to it, and the main window's
// address opened in the default browser. Tray icons: tray_win32.cpp; hot keys: keys_win32.cpp.

#include "shell/host_win32.h"

#include <windows.h>
#include <objbase.h>
// shellapi.h needs windows.h before it
#include <shellapi.h>
#include <windowsx.h>

#include "platform/win32/handle.h"
#include "shell/app.h"

namespace shell::detail {

namespace {

constexpr wchar_t kMessagesClass[] = L"PylarixShellMessages";
constexpr wchar_t kTrayClass[] = L"PylarixShellTray";
constexpr UINT kRunJobs = WM_APP + 1;
constexpr UINT kStop = WM_APP + 2;
constexpr const char* kNoGtkHost = "the gtk window host is built for Linux only";

// A window that could not be made: the system's reason, or, when it gave none (wine without an X
// display makes no windows and says nothing), that there is no desktop.
Failure window_failure(const std::string& what) {
  const DWORD code = ::GetLastError();
  if (code != 0) return Failure{what + ": " + platform::win32::error_of(code).message};
  return Failure{what + ": there is no desktop to make it on (under wine: no X display; PYLARIX_HOST=headless "
                        "runs without the tray)"};
}

Win32Host* host_of(HWND hwnd) { return reinterpret_cast<Win32Host*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

// The host rides on its windows: set when a window is made, so that every message finds it.
LRESULT adopt(HWND hwnd, UINT message, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  return 0;
}

}  // namespace

Win32Host::Win32Host(AppCore& core) : core_(core) {
  core_.shortcuts.set_grabs({[this](const Shortcut& s) { return call_on_ui<void>([this, s] { return grab(s); }); },
                             [this](const Shortcut& s) {
                               (void)call_on_ui<void>([this, s]() -> Result<void> {
                                 release(s);
                                 return {};
                               });
                             }});
}

Win32Host::~Win32Host() {
  core_.shortcuts.set_grabs({});
  std::lock_guard lock(jobs_mutex_);
  closed_ = true;
}

bool Win32Host::applying_now() const {
  return started_ && !finished_ && core_.ui_thread.load() == std::this_thread::get_id();
}

// The loop

Result<void> Win32Host::start() {
  // ShellExecuteExW may hand the address to a shell extension, which wants a single-threaded
  // apartment on the calling thread.
  com_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW messages{};
  messages.cbSize = sizeof messages;
  messages.lpfnWndProc = &Win32Host::message_proc;
  messages.hInstance = instance;
  messages.lpszClassName = kMessagesClass;
  WNDCLASSEXW tray{};
  tray.cbSize = sizeof tray;
  tray.lpfnWndProc = &Win32Host::tray_proc;
  tray.hInstance = instance;
  tray.lpszClassName = kTrayClass;
  if (!::RegisterClassExW(&messages) || !::RegisterClassExW(&tray)) {
    return Failure{"cannot register the window classes: " + platform::win32::last_error().message};
  }
  HWND made = ::CreateWindowExW(0, kMessagesClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
  if (!made) return window_failure("cannot create the message window");
  // The shell's restart (TaskbarCreated) is broadcast to top-level windows only: the icons belong
  // to one that is never shown.
  tray_window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                   instance, this);
  if (!tray_window_) {
    Failure failure = window_failure("cannot create the tray window");
    ::DestroyWindow(made);
    return failure;
  }
  taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  started_ = true;
  messages_ = made;
  // Jobs posted before the window existed wait for it.
  wake();
  return {};
}

void Win32Host::post(std::function<void()> job) {
  {
    std::lock_guard lock(jobs_mutex_);
    if (closed_) return;
    jobs_.push_back(std::move(job));
  }
  wake();
}

// One message at a time drains the queue; a job never runs inside its caller.
void Win32Host::wake() {
  HWND target = messages_.load();
  std::lock_guard lock(jobs_mutex_);
  if (closed_ || wake_pending_ || !target || (jobs_.empty() && !stop_requested_)) return;
  if (::PostMessageW(target, kRunJobs, 0, 0)) wake_pending_ = true;
}

void Win32Host::run_jobs() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(jobs_mutex_);
    wake_pending_ = false;
    batch.swap(jobs_);
  }
  while (!batch.empty() && !stop_requested_) {
    auto job = std::move(batch.front());
    batch.pop_front();
    job();
  }
  if (stop_requested_) ::PostQuitMessage(0);
}

void Win32Host::run() {
  running_ = true;
  MSG message;
  while (!stop_requested_ && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  running_ = false;
}

void Win32Host::stop() {
  stop_requested_ = true;
  if (HWND target = messages_.load()) ::PostMessageW(target, kStop, 0, 0);
}

void Win32Host::finish() {
  running_ = false;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(jobs_mutex_);
    closed_ = true;
    dropped.swap(jobs_);
  }
  dropped.clear();  // waiters of dropped jobs learn that the loop ended
  if (!started_ || finished_) return;
  finished_ = true;
  release_all();
  remove_trays();
  HWND made = messages_.exchange(nullptr);
  ::DestroyWindow(made);
  ::DestroyWindow(tray_window_);
  tray_window_ = nullptr;
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  ::UnregisterClassW(kMessagesClass, instance);
  ::UnregisterClassW(kTrayClass, instance);
  if (com_) ::CoUninitialize();
}

LRESULT CALLBACK Win32Host::message_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  adopt(hwnd, message, lparam);
  Win32Host* self = host_of(hwnd);
  if (self) {
    switch (message) {
      case kRunJobs:
        self->run_jobs();
        return 0;
      case kStop:
        ::PostQuitMessage(0);
        return 0;
      case WM_HOTKEY:
        self->hot_key(static_cast<int>(wparam));
        return 0;
      default:
        break;
    }
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK Win32Host::tray_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  adopt(hwnd, message, lparam);
  Win32Host* self = host_of(hwnd);
  if (self) {
    if (message == kTrayMessage) {
      // version 4: the event and the icon in the low and high words, the pointer's place in wparam
      self->icon_message(HIWORD(lparam), LOWORD(lparam), GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam));
      return 0;
    }
    if (message == self->taskbar_created_ && message != 0) {
      self->shell_restarted();
      return 0;
    }
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// Windows

void Win32Host::show_requested(const Window& window) {
  if (core_.options.browser_window.empty() || window.label() != core_.options.browser_window) return;
  if (repeated_click_ && applying_now()) return;
  std::string address = window.url();
  post([this, address = std::move(address)] {
    if (applying_now()) open_in_browser(address);
  });
}

void Win32Host::open_in_browser(const std::string& address) {
  const std::wstring file = platform::win32::wide(address);
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof execute;
  // No message box of the shell's: the failure is the program's to tell.
  execute.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  execute.lpVerb = L"open";
  execute.lpFile = file.c_str();
  execute.nShow = SW_SHOWNORMAL;
  if (::ShellExecuteExW(&execute)) return;
  const std::string error = platform::win32::last_error().message;
  if (core_.options.on_browser_failed) core_.options.on_browser_failed(address, error);
}

std::optional<Result<json::Value>> Win32Host::control(std::string_view op, const json::Value& request) {
  if (op == "native_tray") {
    const json::Value* id = request.find("id");
    if (!id || !id->as_string()) return Result<json::Value>(Failure{"missing id"});
    return Result<json::Value>(tray_report(*id->as_string()));
  }
  return std::nullopt;
}

Result<std::unique_ptr<WindowHost>> make_win32_host(AppCore& core) {
  return std::unique_ptr<WindowHost>(std::make_unique<Win32Host>(core));
}

Result<void> gtk_display_available() { return Failure{kNoGtkHost}; }
Result<std::unique_ptr<WindowHost>> make_gtk_host(AppCore&) { return Failure{kNoGtkHost}; }

}  // namespace shell::detail

namespace shell {

Result<bool> raise_desktop_window(std::string_view) { return Failure{detail::kNoGtkHost}; }

}  // namespace shell
