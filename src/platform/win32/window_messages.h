#pragma once
// Subclasses of this process's windows (SetWindowSubclass, DefSubclassProc) and messages sent
// to them (SendMessageW). A subclass is installed and removed on the thread that owns the
// window, as the system requires: the caller's own windows directly, the published ones on the
// desktop's window thread.

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/win32/desktop.h"
#include "platform/window_messages.h"

namespace platform::win32 {

class Win32WindowMessages final : public WindowMessages {
 public:
  explicit Win32WindowMessages(Win32Desktop& desktop) : desktop_(desktop) {}
  ~Win32WindowMessages() override;  // removes the subclasses still installed
  Win32WindowMessages(const Win32WindowMessages&) = delete;
  Win32WindowMessages& operator=(const Win32WindowMessages&) = delete;

  bool set_window_subclass(WindowHandle window, std::uintptr_t id, Subclass subclass) override;
  void remove_window_subclass(WindowHandle window, std::uintptr_t id) override;
  void send_message(WindowHandle window, std::uint32_t message) override;
  void broadcast(std::uint32_t message) override;

 private:
  Win32Desktop& desktop_;
  std::mutex mutex_;
  // The installed ones, each the reference data of its subclass.
  std::map<std::pair<WindowHandle, std::uintptr_t>, std::unique_ptr<Subclass>> subclasses_;
};

}  // namespace platform::win32
