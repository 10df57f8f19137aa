/*
 * Queries and drives top-level windows with ordinary user32 calls, and publishes windows of its
 * own from a dedicated thread. Publishing calls wrap their work in a lambda, which
 * WindowThread::on_thread queues and a control window runs while the caller waits. In the other
 * direction, window messages on that thread become WindowRequests, which report() puts in the
 * queue that the open inbox reads. The record of published windows, the registered classes and the
 * `updating` count belong to that thread and have no lock, so code that touches them has to run
 * there. publish_window starts the thread, and the other publishing calls check that it is
 * running.
 */
#include "platform/win32/desktop.h"

#include "platform/win32/handle.h"

#include <dwmapi.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/win32/displays.h"

namespace platform::win32 {
namespace {

constexpr wchar_t kDefaultClass[] = L"PylarixWindow";
constexpr wchar_t kControlClass[] = L"PylarixWindowThread";
// The bits that say how the window is shown, not what it is: kept as the window has them when
// the publisher writes its styles.
constexpr LONG_PTR kShowBits = WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE;

HWND hwnd_of(WindowHandle handle) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle)); }
WindowHandle handle_of(HWND hwnd) { return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(hwnd)); }

// Edges in screen coordinates. If the window is gone, the call leaves `r` as it was, so the result
// is an all-zero rectangle.
Rect window_rect(HWND hwnd) {
  RECT r{};
  ::GetWindowRect(hwnd, &r);
  return Rect{r.left, r.top, r.right, r.bottom};
}

std::string window_title(HWND hwnd) {
  const int length = ::GetWindowTextLengthW(hwnd);
  if (length <= 0) return {};
  // One more than the length, for the terminator: "abc" gives 3, a buffer of 4, and a copied count
  // of 3. The title can change between the two calls, so the final size comes from the second one;
  // a title that grew meanwhile is cut at the first length.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd, text.data(), length + 1)));
  return narrow(text);
}

// The window may belong to another process and vanish at any step. A window already gone at the
// first check, or found gone when its process is asked for, gives nullopt; one that goes later
// leaves the remaining fields at whatever the calls return for a dead window.
std::optional<WindowInfo> info_of(HWND hwnd) {
  if (!::IsWindow(hwnd)) return std::nullopt;
  WindowInfo info;
  info.handle = handle_of(hwnd);
  info.title = window_title(hwnd);
  // Class names have at most 256 characters, plus the terminator. The returned count sets the
  // length of the view, so a failed call gives an empty name.
  wchar_t class_name[257] = {};
  info.class_name = narrow(std::wstring_view(class_name, ::GetClassNameW(hwnd, class_name, 257)));
  DWORD pid = 0;
  if (!::GetWindowThreadProcessId(hwnd, &pid)) return std::nullopt;  // gone meanwhile
  info.process_id = pid;
  info.owner = handle_of(::GetWindow(hwnd, GW_OWNER));
  info.visible = ::IsWindowVisible(hwnd) != FALSE;
  info.minimised = ::IsIconic(hwnd) != FALSE;
  info.rect = window_rect(hwnd);
  info.style = static_cast<std::uint32_t>(::GetWindowLongPtrW(hwnd, GWL_STYLE));
  info.ex_style = static_cast<std::uint32_t>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  return info;
}

// A Win32 error wrapped in an HRESULT is unwrapped first: 0x80070005 has the Win32 facility and
// code 5, so it becomes error_of(5). Other results keep their whole value as a signed number,
// 0x80004005 as -2147467259, with the system's text for it where there is one.
Error hresult_error(HRESULT result) {
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) return error_of(HRESULT_CODE(result));
  const auto code = static_cast<std::int32_t>(result);
  wchar_t* text = nullptr;
  std::string message;
  if (::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr) &&
      text) {
    message = narrow(text);
    ::LocalFree(text);
    // System messages end in a line break, which would split the text from the code appended
    // below.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
      message.pop_back();
    }
  }
  if (message.empty()) message = "Unknown error";
  return Error{code, message + " (os error " + std::to_string(code) + ")"};
}

// Shared by the window thread, which appends, and the inbox, which takes. Both hold it by
// shared_ptr, so either side may go first. The `_any` condition variable is the kind that can wait
// on a stop_token.
struct InboxQueue {
  std::mutex mutex;
  std::condition_variable_any arrived;
  std::vector<WindowRequest> requests;
};

class Win32Inbox final : public WindowInbox {
 public:
  explicit Win32Inbox(std::shared_ptr<InboxQueue> queue) : queue_(std::move(queue)) {}
  // Returns as soon as a request is there, or when the timeout passes or a stop is asked for; in
  // those last two cases the vector can be empty. The whole backlog is taken at once, in the order
  // of arrival.
  std::vector<WindowRequest> wait(std::stop_token stop, std::chrono::milliseconds timeout) override {
    std::unique_lock lock(queue_->mutex);
    queue_->arrived.wait_for(lock, stop, timeout, [&] { return !queue_->requests.empty(); });
    return std::exchange(queue_->requests, {});
  }

 private:
  std::shared_ptr<InboxQueue> queue_;
};

}  // namespace

// The thread the published windows live on. Work for it is queued here and run when its control
// window receives WM_APP: other processes can send that message too, but only drain the queue.
struct Win32Desktop::WindowThread {
  // A published window's state as last seen or set: the baseline that compare() measures changes
  // against.
  struct Shown {
    bool visible = false;
    bool minimised = false;
    Rect rect;
  };

  explicit WindowThread(bool kept_off_screen) : off_screen(kept_off_screen) {}
  ~WindowThread() { stop(); }

  // Does nothing when the thread already runs. Otherwise it holds the lock until run() has made
  // the control window or failed, so a concurrent caller cannot start a second thread.
  Result<void> start() {
    std::lock_guard lock(start_mutex);
    if (control) return {};
    std::promise<DWORD> started;
    auto ready = started.get_future();
    thread = std::thread([this, &started] { run(started); });
    if (DWORD code = ready.get(); code != 0) {
      // On failure run() returns by itself; joining leaves `thread` free for another attempt.
      thread.join();
      return error_of(code);
    }
    return {};
  }

  // Must be called from another thread, since a thread cannot join itself. The quit is posted from
  // a task because PostQuitMessage acts on the queue of the thread that calls it.
  void stop() {
    {
      std::lock_guard lock(start_mutex);
      if (!control) return;
    }
    on_thread([] { ::PostQuitMessage(0); });
    thread.join();
    std::lock_guard lock(start_mutex);
    control = nullptr;
    thread_id = 0;
  }

  bool started() {
    std::lock_guard lock(start_mutex);
    return control != nullptr;
  }

  // Runs `work` on the window thread and returns when it is done.
  void on_thread(const std::function<void()>& work) {
    // Already on the window thread, as when a task calls back into the desktop: the work runs
    // directly instead of being queued.
    if (::GetCurrentThreadId() == thread_id) {
      work();
      return;
    }
    {
      std::lock_guard lock(tasks_mutex);
      // The queue holds a pointer to the caller's function, not a copy, so the caller has to stay
      // in the SendMessageW below while the task runs.
      tasks.push_back(&work);
    }
    ::SendMessageW(control, WM_APP, 0, 0);
  }

  // Being in `shown` is what makes a window a published one. For the window thread only.
  bool ours(HWND hwnd) const { return shown.contains(hwnd); }

  // Dropped while create() or apply() is at work, so the publisher does not hear its own changes,
  // and also when no inbox is open. The inbox pointer is copied under its own lock before the
  // queue is locked, so the two locks are never held together.
  void report(WindowRequest request) {
    if (updating > 0) return;
    std::shared_ptr<InboxQueue> target;
    {
      std::lock_guard lock(inbox_mutex);
      target = inbox;
    }
    if (!target) return;
    {
      std::lock_guard lock(target->mutex);
      target->requests.push_back(request);
    }
    target->arrived.notify_all();
  }

  // What changed since the window was last seen, as the requests that would have made it so. Off
  // the screen the visibility is what was last given or asked (a show is told when it is asked).
  void compare(HWND hwnd) {
    auto found = shown.find(hwnd);
    // create() records a window only after showing it, so messages sent before that end here.
    if (found == shown.end()) return;
    Shown& was = found->second;
    Shown now = off_screen ? Shown{was.visible, was.minimised, window_rect(hwnd)}
                           : Shown{::IsWindowVisible(hwnd) != FALSE, ::IsIconic(hwnd) != FALSE, window_rect(hwnd)};
    WindowRequest request;
    request.window = handle_of(hwnd);
    request.kind = WindowRequest::Kind::show;
    // At most one show request comes out, and the order decides which. Hiding wins over a change
    // of the minimised state. A window that was hidden and minimised and is now visible and normal
    // gives a restore, since that is tested before a plain show.
    if (was.visible && !now.visible) {
      request.show = ShowCommand::hide;
      report(request);
    } else if (!was.minimised && now.minimised) {
      request.show = ShowCommand::minimise;
      report(request);
    } else if (was.minimised && !now.minimised && now.visible) {
      request.show = ShowCommand::restore;
      report(request);
    } else if (!was.visible && now.visible) {
      request.show = ShowCommand::show;
      report(request);
    }
    // The place is compared only if the window was normal before and still is, because a minimised
    // window's rectangle is not its real place. A restore therefore sends no set_pos, while a move
    // from left 10 to left 20 sends one with the whole new rectangle.
    if (was.minimised == now.minimised && !now.minimised && !(was.rect == now.rect)) {
      WindowRequest place;
      place.kind = WindowRequest::Kind::set_pos;
      place.window = handle_of(hwnd);
      place.rect = now.rect;
      place.flags = window_pos::no_zorder | window_pos::no_activate;
      report(place);
    }
    // Updated even when report() dropped the request; otherwise the publisher's own change would
    // turn up as a difference at the next message.
    was = now;
  }

  // Sets the baseline after the publisher's own change. Off the screen, the visible and minimised
  // states come from the given info, as IsWindowVisible says false there whatever was asked.
  void remember(HWND hwnd, const WindowInfo& given) {
    shown[hwnd] = off_screen ? Shown{given.visible, given.minimised, window_rect(hwnd)}
                             : Shown{::IsWindowVisible(hwnd) != FALSE, ::IsIconic(hwnd) != FALSE, window_rect(hwnd)};
  }

  // A window kept off the screen is not mapped by any show: the show is taken out of the move and
  // told as the request it was, a minimising one (the window is iconic by now) or a restoring one.
  void keep_off_screen(HWND hwnd, WINDOWPOS& pos) {
    if (!(pos.flags & SWP_SHOWWINDOW)) return;
    // This works only in WM_WINDOWPOSCHANGING, where the system still reads the structure back. It
    // is cleared before the lookup, so a window not yet recorded stays unmapped too.
    pos.flags &= ~SWP_SHOWWINDOW;
    auto found = shown.find(hwnd);
    if (found == shown.end()) return;
    Shown& was = found->second;
    const bool minimised = ::IsIconic(hwnd) != FALSE;
    // A show that changes nothing is not told again: visible and normal, then shown once more,
    // gives no request. A first show of a hidden, normal window is told as a restore.
    if (was.visible && was.minimised == minimised) return;
    was.visible = true;
    was.minimised = minimised;
    WindowRequest request;
    request.window = handle_of(hwnd);
    request.kind = WindowRequest::Kind::show;
    request.show = minimised ? ShowCommand::minimise : ShowCommand::restore;
    report(request);
  }

  // Goes by the owning thread rather than by `shown`, because set_foreground calls it from its
  // caller's thread and the map belongs to the window thread.
  bool kept_off_screen(HWND hwnd) const {
    return off_screen && ::GetWindowThreadProcessId(hwnd, nullptr) == thread_id && hwnd != control;
  }

  // A window procedure has no object of its own, so it finds one through the thread-local
  // `current`. Cases that break go on to DefWindowProcW at the end.
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    WindowThread* self = current;
    if (self) {
      switch (message) {
        case WM_WINDOWPOSCHANGING:
          if (self->off_screen) self->keep_off_screen(hwnd, *reinterpret_cast<WINDOWPOS*>(lparam));
          break;
        case WM_WINDOWPOSCHANGED: {
          // Moves, sizes, shows and hides end in this message, so one comparison afterwards covers
          // them.
          const LRESULT result = ::DefWindowProcW(hwnd, message, wparam, lparam);
          self->compare(hwnd);
          return result;
        }
        case WM_STYLECHANGED: {
          const auto* change = reinterpret_cast<const STYLESTRUCT*>(lparam);
          WindowRequest request;
          request.kind = WindowRequest::Kind::set_long;
          request.window = handle_of(hwnd);
          // The index arrives in an unsigned WPARAM; the cast to LONG brings back the negative
          // GWL_ value so that it can be compared.
          request.which = static_cast<LONG>(wparam) == GWL_EXSTYLE ? WindowLong::ex_style : WindowLong::style;
          request.value = static_cast<std::uint32_t>(change->styleNew);
          self->report(request);
          break;
        }
        case WM_ACTIVATE:
          // Only the low word says whether the window was activated, by a click or otherwise; the
          // high word is its minimised state.
          if (LOWORD(wparam) != WA_INACTIVE) {
            WindowRequest request;
            request.kind = WindowRequest::Kind::foreground;
            request.window = handle_of(hwnd);
            self->report(request);
          }
          break;
        case WM_CLOSE:
          // Whether a window closes is its publisher's decision, not another process's.
          return 0;
        // The last message a window gets. Removing the entry here covers withdraw_window, the
        // cleanup at the end of run(), and owned windows that the system destroys along with their
        // owner.
        case WM_NCDESTROY:
          self->shown.erase(hwnd);
          break;
        default:
          break;
      }
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }

  // Takes the whole queue under the lock and runs it without, so other threads can queue while a
  // task works. One message may run several callers' tasks; a later one that finds the queue empty
  // does nothing.
  static LRESULT CALLBACK control_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_APP && current) {
      std::vector<const std::function<void()>*> work;
      {
        std::lock_guard lock(current->tasks_mutex);
        work.swap(current->tasks);
      }
      for (const auto* task : work) (*task)();
      return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }

  // The body of the thread: makes the control window, tells start() the outcome, pumps messages
  // until the quit, then destroys what was published.
  void run(std::promise<DWORD>& started) {
    current = this;
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW control_class{};
    control_class.cbSize = sizeof control_class;
    control_class.lpfnWndProc = &control_proc;
    control_class.hInstance = instance;
    control_class.lpszClassName = kControlClass;
    ::RegisterClassExW(&control_class);
    // A message-only window: it is never shown, and EnumWindows does not list it.
    HWND made = ::CreateWindowExW(0, kControlClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!made) {
      // 0 means success to start(), so a failure that left no error code is given one.
      started.set_value(::GetLastError() ? ::GetLastError() : ERROR_INVALID_HANDLE);
      return;
    }
    // start() holds its lock until this is told: what it guards is written before.
    control = made;
    thread_id = ::GetCurrentThreadId();
    started.set_value(0);
    MSG message;
    // Ends on WM_QUIT, which gives 0, and also on an error, which gives -1.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    // DestroyWindow sends WM_NCDESTROY, which erases from `shown`, so the handles are copied out
    // before the map can change under the loop.
    std::vector<HWND> left;
    for (const auto& [hwnd, state] : shown) left.push_back(hwnd);
    for (HWND hwnd : left) ::DestroyWindow(hwnd);
    shown.clear();
    ::DestroyWindow(made);
    // A class can be unregistered only when no window of it is left, hence after the windows are
    // destroyed.
    for (const std::wstring& name : classes) ::UnregisterClassW(name.c_str(), instance);
    ::UnregisterClassW(kControlClass, instance);
    current = nullptr;
  }

  // Runs on the window thread, which then owns the window and gets its messages. A class is
  // registered at its first use and shared by later windows of the same name. `info.handle` is not
  // read; the new handle is the result.
  Result<HWND> create(const WindowInfo& info) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const std::wstring class_name = info.class_name.empty() ? std::wstring(kDefaultClass) : wide(info.class_name);
    if (!classes.contains(class_name)) {
      WNDCLASSEXW window_class{};
      window_class.cbSize = sizeof window_class;
      window_class.lpfnWndProc = &window_proc;
      window_class.hInstance = instance;
      window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
      window_class.lpszClassName = class_name.c_str();
      if (!::RegisterClassExW(&window_class)) return last_error();
      classes.insert(class_name);
    }
    // CreateWindowExW and ShowWindow call window_proc before they return. Without the count, those
    // messages could be reported as requests; each way out has to lower it again.
    ++updating;
    const Rect& r = info.rect;
    HWND hwnd = ::CreateWindowExW(info.ex_style, class_name.c_str(), wide(info.title).c_str(),
                                  info.style & ~static_cast<DWORD>(kShowBits), r.left, r.top, r.width(), r.height(),
                                  info.owner ? hwnd_of(info.owner) : nullptr, nullptr, instance, nullptr);
    if (!hwnd) {
      --updating;
      return last_error();
    }
    // The window was made without its show bits, so it is hidden until here. Both commands show it
    // without activating it, so publishing does not take the focus.
    if (info.visible && !off_screen) ::ShowWindow(hwnd, info.minimised ? SW_SHOWMINNOACTIVE : SW_SHOWNOACTIVATE);
    remember(hwnd, info);
    --updating;
    return hwnd;
  }

  // Brings an existing window to the given title, styles, show state and place, on the window
  // thread and with reporting held back. remember() comes last, so the baseline holds the final
  // state.
  void apply(HWND hwnd, const WindowInfo& info) {
    ++updating;
    ::SetWindowTextW(hwnd, wide(info.title).c_str());
    // The show state is changed only by the ShowWindow calls below, so the style write keeps the
    // window's present bits. With a visible window (0x10000000) and a given style of 0x00CF0000,
    // 0x10CF0000 is written.
    const LONG_PTR shown_bits = ::GetWindowLongPtrW(hwnd, GWL_STYLE) & kShowBits;
    ::SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(info.style & ~static_cast<DWORD>(kShowBits)) | shown_bits);
    ::SetWindowLongPtrW(hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(info.ex_style));
    if (off_screen) {
      // only the place and the styles reach the window
    } else if (!info.visible) {
      ::ShowWindow(hwnd, SW_HIDE);
    } else if (info.minimised) {
      // Skipped when the window is already minimised and visible, so a repeated update does not
      // show it again.
      if (!::IsIconic(hwnd) || !::IsWindowVisible(hwnd)) ::ShowWindow(hwnd, SW_SHOWMINNOACTIVE);
    } else {
      if (::IsIconic(hwnd)) ::ShowWindow(hwnd, SW_RESTORE);
      else if (!::IsWindowVisible(hwnd)) ::ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    }
    // A window meant to be minimised is not moved, except off the screen, where no show was
    // applied. SWP_FRAMECHANGED makes the system work the frame out again after the style writes.
    if (!info.minimised || off_screen) {
      const Rect& r = info.rect;
      ::SetWindowPos(hwnd, nullptr, r.left, r.top, r.width(), r.height(),
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    remember(hwnd, info);
    --updating;
  }

  // Set by run() for its own thread, null on others.
  static thread_local WindowThread* current;

  const bool off_screen;
  // Held through the whole of start(), and by stop() and started() while they look at or reset
  // `control`.
  std::mutex start_mutex;
  std::thread thread;
  HWND control = nullptr;
  DWORD thread_id = 0;

  std::mutex tasks_mutex;
  std::vector<const std::function<void()>*> tasks;

  // Guards which queue is the current one; the requests inside are guarded by the queue's own
  // mutex.
  std::mutex inbox_mutex;
  std::shared_ptr<InboxQueue> inbox;

  // The window thread's own.
  std::map<HWND, Shown> shown;
  // Names registered by create(), unregistered when run() ends.
  std::set<std::wstring> classes;
  // Above zero while create() or apply() works. A count rather than a flag, so that a nested call
  // does not end the silence early.
  int updating = 0;
};

thread_local Win32Desktop::WindowThread* Win32Desktop::WindowThread::current = nullptr;

// No thread starts here; the first publish_window does that.
Win32Desktop::Win32Desktop(Published published)
    : thread_(std::make_unique<WindowThread>(published == Published::off_screen)) {}
// Defined here because unique_ptr needs the complete WindowThread to delete it, and the header
// only declares it.
Win32Desktop::~Win32Desktop() = default;

// Collects the handles first and asks for details afterwards; a window that closed in between is
// left out.
std::vector<WindowInfo> Win32Desktop::windows() {
  std::vector<HWND> found;
  ::EnumWindows(
      [](HWND hwnd, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  std::vector<WindowInfo> list;
  list.reserve(found.size());
  for (HWND hwnd : found) {
    if (auto info = info_of(hwnd)) list.push_back(std::move(*info));
  }
  return list;
}

std::optional<WindowInfo> Win32Desktop::window(WindowHandle handle) {
  if (handle == 0) return std::nullopt;
  return info_of(hwnd_of(handle));
}

// An absent filter is passed as null, which matches any window. The wide strings are locals so
// that their pointers stay valid through the call.
std::optional<WindowHandle> Win32Desktop::find_window(std::optional<std::string_view> class_name,
                                                      std::optional<std::string_view> title) {
  const std::wstring wide_class = class_name ? wide(*class_name) : std::wstring();
  const std::wstring wide_title = title ? wide(*title) : std::wstring();
  HWND found = ::FindWindowW(class_name ? wide_class.c_str() : nullptr, title ? wide_title.c_str() : nullptr);
  if (!found) return std::nullopt;
  return handle_of(found);
}

// The result is ShowWindow's: whether the window was visible before, not whether the command
// worked. A handle that names no window also gives false.
bool Win32Desktop::show_window(WindowHandle handle, ShowCommand command) {
  HWND hwnd = hwnd_of(handle);
  if (handle == 0 || !::IsWindow(hwnd)) return false;
  return ::ShowWindow(hwnd, static_cast<int>(command)) != FALSE;
}

bool Win32Desktop::set_foreground(WindowHandle handle) {
  HWND hwnd = hwnd_of(handle);
  if (handle == 0 || !::IsWindow(hwnd)) return false;
  // An unmapped window in front would take the keyboard from the game and show nothing.
  if (thread_->kept_off_screen(hwnd)) return false;
  return ::SetForegroundWindow(hwnd) != FALSE;
}

std::optional<WindowHandle> Win32Desktop::foreground() {
  HWND hwnd = ::GetForegroundWindow();
  if (!hwnd) return std::nullopt;
  return handle_of(hwnd);
}

Result<std::uint32_t> Win32Desktop::window_long(WindowHandle handle, WindowLong which) {
  HWND hwnd = hwnd_of(handle);
  if (handle == 0 || !::IsWindow(hwnd)) return error_of(ERROR_INVALID_WINDOW_HANDLE);
  return static_cast<std::uint32_t>(::GetWindowLongPtrW(hwnd, static_cast<int>(which)));
}

// Returns the previous value. On a published window the change comes back through WM_STYLECHANGED
// as an inbox request, since `updating` is raised only by create() and apply().
Result<std::uint32_t> Win32Desktop::set_window_long(WindowHandle handle, WindowLong which, std::uint32_t value) {
  HWND hwnd = hwnd_of(handle);
  if (handle == 0 || !::IsWindow(hwnd)) return error_of(ERROR_INVALID_WINDOW_HANDLE);
  // 0 is also a previous value: only the last error tells a failure.
  ::SetLastError(0);
  const LONG_PTR previous = ::SetWindowLongPtrW(hwnd, static_cast<int>(which), static_cast<LONG_PTR>(value));
  if (previous == 0 && ::GetLastError() != 0) return last_error();
  return static_cast<std::uint32_t>(previous);
}

// The null insert-after handle means the top of the z-order, so the window is also raised unless
// `flags` holds the no-z-order bit.
Result<void> Win32Desktop::set_window_pos(WindowHandle handle, const Rect& rect, std::uint32_t flags) {
  HWND hwnd = hwnd_of(handle);
  if (handle == 0 || !::IsWindow(hwnd)) return error_of(ERROR_INVALID_WINDOW_HANDLE);
  if (!::SetWindowPos(hwnd, nullptr, rect.left, rect.top, rect.width(), rect.height(), flags)) return last_error();
  return {};
}

Result<void> Win32Desktop::extend_frame_into_client_area(WindowHandle handle) {
  HWND hwnd = hwnd_of(handle);
  if (handle == 0 || !::IsWindow(hwnd)) return error_of(ERROR_INVALID_WINDOW_HANDLE);
  // All four margins are zero, so the frame reaches no distance into the client area.
  const MARGINS margins{0, 0, 0, 0};
  if (HRESULT result = ::DwmExtendFrameIntoClientArea(hwnd, &margins); FAILED(result)) return hresult_error(result);
  return {};
}

std::optional<Monitor> Win32Desktop::monitor_from_window(WindowHandle handle, MonitorDefault fallback) {
  HWND hwnd = hwnd_of(handle);
  if (handle == 0 || !::IsWindow(hwnd)) return std::nullopt;
  return Win32Displays().monitor_from_rect(window_rect(hwnd), fallback);
}

// Starts the thread if needed and makes the window there. `made` is filled by the task before
// on_thread returns, and the handle returned is the one that update_window and withdraw_window
// look up.
Result<WindowHandle> Win32Desktop::publish_window(const WindowInfo& window) {
  if (auto started = thread_->start(); !started) return started.error();
  std::optional<Result<HWND>> made;
  thread_->on_thread([&] { made.emplace(thread_->create(window)); });
  if (!*made) return made->error();
  return handle_of(made->value());
}

Result<void> Win32Desktop::update_window(const WindowInfo& window) {
  if (!thread_->started()) return error_of(ERROR_INVALID_WINDOW_HANDLE);
  bool found = false;
  thread_->on_thread([&] {
    HWND hwnd = hwnd_of(window.handle);
    // Looked up inside the task because the map is the window thread's, and the window may have
    // been destroyed since it was published.
    if (!thread_->ours(hwnd)) return;
    found = true;
    thread_->apply(hwnd, window);
  });
  if (!found) return error_of(ERROR_INVALID_WINDOW_HANDLE);
  return {};
}

// Only the thread that made a window can destroy it. A handle that is not a published window is
// ignored.
void Win32Desktop::withdraw_window(WindowHandle handle) {
  if (!thread_->started()) return;
  thread_->on_thread([&] {
    HWND hwnd = hwnd_of(handle);
    if (thread_->ours(hwnd)) ::DestroyWindow(hwnd);
  });
}

// A new inbox takes the place of the earlier one, which keeps what it has but receives nothing
// more. Changes made before the first inbox is opened are not kept.
Result<std::unique_ptr<WindowInbox>> Win32Desktop::open_inbox() {
  auto queue = std::make_shared<InboxQueue>();
  {
    std::lock_guard lock(thread_->inbox_mutex);
    thread_->inbox = queue;
  }
  return std::unique_ptr<WindowInbox>(std::make_unique<Win32Inbox>(std::move(queue)));
}

bool Win32Desktop::run_on_window_thread(WindowHandle handle, const std::function<void()>& work) {
  HWND hwnd = hwnd_of(handle);
  if (handle == 0 || !::IsWindow(hwnd)) return false;
  DWORD pid = 0;
  const DWORD owner_thread = ::GetWindowThreadProcessId(hwnd, &pid);
  if (pid != ::GetCurrentProcessId()) return false;
  // Covers a window that the calling thread made itself, published or not, with no need for the
  // window thread.
  if (owner_thread == ::GetCurrentThreadId()) {
    work();
    return true;
  }
  if (!thread_->started()) return false;
  bool done = false;
  thread_->on_thread([&] {
    // A window of some third thread in this process ends here, as does a published one destroyed
    // since the checks above; `done` stays false and the work is not run.
    if (!thread_->ours(hwnd)) return;
    work();
    done = true;
  });
  return done;
}

}  // namespace platform::win32
