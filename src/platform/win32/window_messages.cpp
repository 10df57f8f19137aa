/*
 * Lets callers watch messages of this process's windows and send messages to them. A callback is
 * moved to the heap, its address becomes the reference data of the system's subclass, and
 * subclasses_ keeps it alive under the window and id. Installing and removing run on the window's
 * thread through the desktop, while mutex_ guards the map.
 */
#include "platform/win32/window_messages.h"

#include "platform/win32/handle.h"

#include <commctrl.h>

#include <vector>

namespace platform::win32 {
namespace {

HWND hwnd_of(WindowHandle handle) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle)); }

// The IsWindow test turns away stale handles before the owner's process id is compared.
bool of_this_process(HWND hwnd) {
  DWORD pid = 0;
  return ::IsWindow(hwnd) && ::GetWindowThreadProcessId(hwnd, &pid) && pid == ::GetCurrentProcessId();
}

LRESULT CALLBACK subclass_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                               DWORD_PTR reference) {
  (*reinterpret_cast<const WindowMessages::Subclass*>(reference))(message);
  // WM_NCDESTROY is the last message a window receives, so the subclass takes itself off here.
  if (message == WM_NCDESTROY) ::RemoveWindowSubclass(hwnd, &subclass_proc, id);
  return ::DefSubclassProc(hwnd, message, wparam, lparam);
}

}  // namespace

Win32WindowMessages::~Win32WindowMessages() {
  std::vector<std::pair<WindowHandle, std::uintptr_t>> installed;
  {
    // The keys are copied first because remove_window_subclass locks the same non-recursive mutex
    // and erases from the map.
    std::lock_guard lock(mutex_);
    for (const auto& [key, subclass] : subclasses_) installed.push_back(key);
  }
  for (const auto& [window, id] : installed) remove_window_subclass(window, id);
}

bool Win32WindowMessages::set_window_subclass(WindowHandle window, std::uintptr_t id, Subclass subclass) {
  HWND hwnd = hwnd_of(window);
  if (window == 0 || !subclass || !of_this_process(hwnd)) return false;
  auto held = std::make_unique<Subclass>(std::move(subclass));
  bool installed = false;
  const bool reached = desktop_.run_on_window_thread(window, [&] {
    // Moving the unique_ptr into the map below leaves the callback at this address.
    installed = ::SetWindowSubclass(hwnd, &subclass_proc, id, reinterpret_cast<DWORD_PTR>(held.get())) != FALSE;
    if (!installed) return;
    // A subclass with this id is replaced; the one it replaces is no longer called once this
    // returns, on the window's thread.
    std::lock_guard lock(mutex_);
    subclasses_[{window, id}] = std::move(held);
  });
  // Both are needed: the job may never have run on the window's thread, or it ran and the system
  // refused the subclass.
  return reached && installed;
}

void Win32WindowMessages::remove_window_subclass(WindowHandle window, std::uintptr_t id) {
  HWND hwnd = hwnd_of(window);
  const bool reached = of_this_process(hwnd) && desktop_.run_on_window_thread(window, [&] {
    ::RemoveWindowSubclass(hwnd, &subclass_proc, id);
    std::lock_guard lock(mutex_);
    subclasses_.erase({window, id});
  });
  if (!reached) {
    // The window is gone, and its subclass with it.
    std::lock_guard lock(mutex_);
    subclasses_.erase({window, id});
  }
}

void Win32WindowMessages::send_message(WindowHandle window, std::uint32_t message) {
  HWND hwnd = hwnd_of(window);
  if (window == 0 || !of_this_process(hwnd)) return;
  ::SendMessageW(hwnd, message, 0, 0);
}

void Win32WindowMessages::broadcast(std::uint32_t message) {
  // Windows are gathered before anything is sent, so a handler that opens or closes windows cannot
  // disturb the enumeration.
  std::vector<HWND> own;
  ::EnumWindows(
      [](HWND hwnd, LPARAM list) -> BOOL {
        DWORD pid = 0;
        if (::GetWindowThreadProcessId(hwnd, &pid) && pid == ::GetCurrentProcessId()) {
          reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&own));
  for (HWND hwnd : own) ::SendMessageW(hwnd, message, 0, 0);
}

}  // namespace platform::win32
