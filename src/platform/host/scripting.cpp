/*
 * Lets a test set up simulated platform state in a temporary folder of its own. Windows,
 * processes, keys and displays go through host classes and functions that are given this folder,
 * while elevation answers, physical monitors and faults are written here directly as records
 * through StateFolder::update. The object holds only the folder, so a call such as fail_call works
 * by changing a file that is read later. The records must keep the layout their readers expect, as
 * StateFolder::take_fault does for faults.
 */
#include "platform/host/scripting.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

#include "platform/host/desktop.h"
#include "platform/host/keyboard.h"

namespace platform::host {
namespace {

// mkdtemp replaces the six X characters in place and makes the folder with mode 0700, so the
// string must be writable and holds the final path afterwards.
std::filesystem::path make_temporary_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pylarix-platform-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return pattern;
}

}  // namespace

TestState::TestState() : folder_(make_temporary_folder()) {}

TestState::~TestState() {
  // With an error_code a failed removal is reported here instead of thrown, since a destructor
  // must not throw.
  std::error_code ignored;
  std::filesystem::remove_all(folder_.root(), ignored);
}

std::string TestState::environment_entry() const { return "PYLARIX_PLATFORM_STATE=" + folder().string(); }

std::uint32_t TestState::add_process(const SimulatedProcess& process) {
  return HostProcesses(folder_).add_simulated(process);
}

void TestState::set_elevation_answer(std::string_view answer, std::string_view value) {
  folder_.update("elevation", [&](Records& records) {
    // Assigning the whole list drops the previous answer, so one record remains however often this
    // is called.
    records = {{std::string(answer), std::string(value)}};
    return true;
  });
}

Records TestState::elevation_prompts() const { return folder_.read("elevation.prompts"); }

void TestState::remove_process(std::uint32_t pid) { HostProcesses(folder_).remove_simulated(pid); }

WindowHandle TestState::add_window(const WindowInfo& window) { return HostDesktop(folder_).add_foreign_window(window); }

WindowHandle TestState::add_game(std::string_view exe_name, std::string_view title, Rect rect) {
  SimulatedProcess process;
  process.name = exe_name;
  process.image_path = "C:\\Games\\" + std::string(exe_name);
  WindowInfo window;
  window.title = title;
  window.class_name = "GameWindow";
  // The process comes first because the window needs its id.
  window.process_id = add_process(process);
  window.visible = true;
  window.rect = rect;
  return add_window(window);
}

void TestState::remove_window(WindowHandle handle) { HostDesktop(folder_).remove_window(handle); }

void TestState::set_foreground(WindowHandle handle) {
  if (!HostDesktop(folder_).set_foreground(handle)) throw std::invalid_argument("no such window");
}

void TestState::set_key(std::uint32_t virtual_key, bool down) { HostKeyboard::set_key(folder_, virtual_key, down); }

void TestState::set_keys_down(const std::vector<std::uint32_t>& virtual_keys) {
  HostKeyboard::set_keys_down(folder_, virtual_keys);
}

void TestState::set_displays(const std::vector<SimulatedDisplay>& displays) { write_displays(folder_, displays); }

void TestState::add_display(const SimulatedDisplay& display) {
  std::vector<SimulatedDisplay> displays = read_displays(folder_);
  displays.push_back(display);
  write_displays(folder_, displays);
}

void TestState::add_display_mode(std::string_view device, const DisplayMode& mode) {
  std::vector<SimulatedDisplay> displays = read_displays(folder_);
  for (SimulatedDisplay& display : displays) {
    if (display.name == device) display.modes.push_back(mode);
  }
  write_displays(folder_, displays);
}

SimulatedDisplayColor TestState::display_color() const { return read_display_color(folder_); }

void TestState::set_display_color_switch(std::string_view name, bool on) {
  // The qualified name is needed: inside the class the plain name finds this member, which hides
  // the free function.
  platform::host::set_display_color_switch(folder_, name, on);
}

Records TestState::display_color_calls() const { return folder_.read("display-color-calls"); }

void TestState::add_physical_monitor(std::string_view device, std::string_view description, bool accepts) {
  folder_.update("ddc", [&](Records& records) {
    records.push_back({"monitor", std::string(device), std::string(description), accepts ? "1" : "0"});
    return true;
  });
}

void TestState::fail_physical_monitors(std::string_view device, std::string_view what) {
  folder_.update("ddc", [&](Records& records) {
    records.push_back({std::string(what), std::string(device)});
    return true;
  });
}

Records TestState::ddc_calls() const { return folder_.read("ddc-calls"); }

void TestState::fail_call(std::string_view call, std::int32_t code, int times) {
  folder_.update("faults", [&](Records& records) {
    // Dropping the call's earlier entry first lets a new script replace the old count, and times =
    // 0 then just removes it. For example, fail_call("event.set", 5, 2) stores the fields fault,
    // event.set, 5 and 2.
    std::erase_if(records, [&](const Record& r) { return r.size() == 4 && r[1] == call; });
    if (times == 0) return true;
    records.push_back({"fault", std::string(call), std::to_string(code), std::to_string(times < 0 ? -1 : times)});
    return true;
  });
}

void TestState::clear_faults() {
  folder_.update("faults", [](Records& records) {
    records.clear();
    return true;
  });
}

}  // namespace platform::host
