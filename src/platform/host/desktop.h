#pragma once
// Top-level windows kept in the state file "desktop", front to back, with the foreground
// window. Windows a test scripts in belong to no live process and stay until removed; windows a
// process publishes vanish when that process ends. A change made through this interface on a
// published window is also queued in its publisher's inbox ("inbox/<pid>"), where the window
// host picks it up and applies it to the real window.
//
// Fault names: "window.show", "window.set_foreground", "window.set_long", "window.set_pos"
// (each makes the call fail as if the window did not exist, with the code for set_long and set_pos).

#include <memory>

#include "platform/desktop.h"
#include "platform/host/state_folder.h"

namespace platform::host {

struct OwnInbox;    // requests on this process's own windows, for its open inbox
struct HeldState;   // the state of a hold_writes()

class HostDesktop final : public Desktop {
 public:
  explicit HostDesktop(StateFolder folder);

  std::vector<WindowInfo> windows() override;
  std::optional<WindowInfo> window(WindowHandle handle) override;
  std::optional<WindowHandle> find_window(std::optional<std::string_view> class_name,
                                          std::optional<std::string_view> title) override;
  bool show_window(WindowHandle handle, ShowCommand command) override;
  bool set_foreground(WindowHandle handle) override;
  std::optional<WindowHandle> foreground() override;
  Result<std::uint32_t> window_long(WindowHandle handle, WindowLong which) override;
  Result<std::uint32_t> set_window_long(WindowHandle handle, WindowLong which, std::uint32_t value) override;
  Result<void> set_window_pos(WindowHandle handle, const Rect& rect, std::uint32_t flags) override;
  Result<void> extend_frame_into_client_area(WindowHandle handle) override;
  std::optional<Monitor> monitor_from_window(WindowHandle handle, MonitorDefault fallback) override;

  Result<WindowHandle> publish_window(const WindowInfo& window) override;
  Result<void> update_window(const WindowInfo& window) override;
  void withdraw_window(WindowHandle handle) override;
  Result<std::unique_ptr<WindowInbox>> open_inbox() override;

  // Until the hold is released, the desktop file stays locked and every change of this object is
  // made to the state in memory, which the release writes once (through the same rename as each
  // change's): the windows of a start, published and placed, cost one rewrite of the file.
  // Other processes' changes wait for the release; their readers see the file as it was.
  class WriteHold {
   public:
    WriteHold() = default;
    WriteHold(WriteHold&&) noexcept = default;
    WriteHold& operator=(WriteHold&& other) noexcept;
    ~WriteHold();
    void release();

   private:
    friend class HostDesktop;
    std::shared_ptr<HeldState> held_;
  };
  // Nothing held when the file's lock cannot be taken (each change then goes to the file).
  WriteHold hold_writes();

  // For scripting: a window of another (possibly simulated) process, put at the front; its
  // handle is assigned here. And its removal.
  WindowHandle add_foreign_window(const WindowInfo& window);
  void remove_window(WindowHandle handle);

 private:
  struct Cache;
  struct Snapshot;
  // The state as last read, kept while the file stays the same.
  std::shared_ptr<const Snapshot> state();

  StateFolder folder_;
  std::uint32_t pid_;
  std::uint64_t start_time_;
  std::shared_ptr<Cache> cache_;
  // Requests on this process's own windows, handed to its open inbox in memory.
  std::shared_ptr<OwnInbox> own_;
  std::shared_ptr<HeldState> held_;
};

}  // namespace platform::host
