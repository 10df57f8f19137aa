#pragma once
// Scripting the simulated platform from tests: a fresh state folder and the things a test puts
// into it. Another process (the real executable started by an integration test, a forked child)
// sees the same state when it gets PYLARIX_PLATFORM_STATE=folder() in its environment.
//
// Call names for fail_call: "mutex.create", "event.create", "event.open", "event.set",
// "event.reset", "registry.open_key", "registry.create_key", "registry.get_value",
// "registry.set_value", "registry.delete_value", "displays.change_mode", "displays.current_mode",
// "window.show", "window.set_foreground", "window.set_long", "window.set_pos",
// "process.executable_path", "process.image_path", "random.bytes", "file.create", "file.write",
// "file.flush", "file.rename", "file.remove", "file.sync_folder", "dpapi.protect",
// "dpapi.unprotect", "process.create", "process.token", "socket.listen", "socket.connect",
// "socket.timeout", "socket.duplicate", "file.hold_folder", and the stop points of files.h. Codes are Windows codes, errno values for the file and random calls, and the
// DISP_CHANGE result for "displays.change_mode".

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "platform/host/display_color.h"
#include "platform/host/displays.h"
#include "platform/host/processes.h"
#include "platform/host/state_folder.h"

namespace platform::host {

class TestState {
 public:
  // A new empty state folder under the temporary folder, removed again by the destructor.
  TestState();
  ~TestState();
  TestState(const TestState&) = delete;
  TestState& operator=(const TestState&) = delete;

  const std::filesystem::path& folder() const { return folder_.root(); }
  const StateFolder& state() const { return folder_; }
  // "PYLARIX_PLATFORM_STATE=<folder>", for a child's environment.
  std::string environment_entry() const;

  // A process of another program; returns its id (assigned when process.pid is 0).
  std::uint32_t add_process(const SimulatedProcess& process);
  void remove_process(std::uint32_t pid);

  // A top-level window of another process, put in front; returns its handle.
  WindowHandle add_window(const WindowInfo& window);
  // A visible game window with its own simulated process "<exe name>", for the common case.
  WindowHandle add_game(std::string_view exe_name, std::string_view title, Rect rect = {0, 0, 1920, 1080});
  void remove_window(WindowHandle handle);
  void set_foreground(WindowHandle handle);
  // The keys held down from now on (virtual-key codes); every other key is up.
  void set_keys_down(const std::vector<std::uint32_t>& virtual_keys);

  // Replaces every display (an empty list leaves none); add_display appends one;
  // add_display_mode lists one more mode for a display.
  void set_displays(const std::vector<SimulatedDisplay>& displays);
  void add_display(const SimulatedDisplay& display);
  void add_display_mode(std::string_view device, const DisplayMode& mode);

  // The display's colour matrix and gamma ramp as last set, and the switches of display_color.h
  // ("no-library", "init-fails", "matrix-refused", "ramp-refused", "no-dc").
  SimulatedDisplayColor display_color() const;
  void set_display_color_switch(std::string_view name, bool on);
  // Every call of the colour facility so far: name and outcome ("1" or "0").
  Records display_color_calls() const;

  // One more physical monitor behind a display device, accepting VCP writes or refusing them;
  // a device's physical monitors that cannot be counted (what = "count-fails") or opened
  // ("open-fails"); the DDC/CI calls so far (display_color.h).
  void add_physical_monitor(std::string_view device, std::string_view description, bool accepts);
  void fail_physical_monitors(std::string_view device, std::string_view what);
  Records ddc_calls() const;

  // How the elevation prompt answers ("accept", "decline", "fail" with a code, "nothing",
  // "impostor"; elevation.h), and the prompts shown so far: file and answer.
  void set_elevation_answer(std::string_view answer, std::string_view value = {});
  Records elevation_prompts() const;
  // Presses or lets go of the key with this virtual-key code, for every process's keyboard.
  void set_key(std::uint32_t virtual_key, bool down);

  // The next `times` calls of `call` fail with `code` (times < 0: every call).
  void fail_call(std::string_view call, std::int32_t code, int times = -1);
  void clear_faults();

 private:
  StateFolder folder_;
};

}  // namespace platform::host
