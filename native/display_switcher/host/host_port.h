#pragma once
// The switcher's port on this machine: the displays (the X server's on the desktop host, else the
// simulated ones), named events and processes of the platform, and the watchdog started as a
// second copy of this executable through the platform's process creation. Only this executable can be started: a CreateProcessW for any other
// application fails.
//
// The millisecond tick is this machine's monotonic clock, times the scale a test scripts (state
// file "time_scale"); the monotonic clock is one for all processes, so the application and its
// watchdog read one tick. Sleeps shrink by the same scale; the waits on events and processes
// (8 s for "applied", 5 s for a stop) stay real.
//
// The session record a watchdog keeps lies in the state file "screenfit_session".
//
// Fault names: "displays.test_mode" (the DISP_CHANGE result of a CDS_TEST),
// "displays.switch_mode" (the result of a switch), "displays.switch_lands_hz" (the switch
// succeeds, but the display lands on this refresh rate instead).

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "display_switcher/port.h"
#include "platform/host/state_folder.h"
#include "platform/platform.h"

namespace display_switcher {

class HostPort final : public Port {
 public:
  // program: the file a watchdog runs from (this executable's own when empty).
  HostPort(platform::Platform& platform, platform::host::StateFolder folder, std::filesystem::path program = {});

  std::uint64_t tick_ms() override;
  void sleep_ms(std::uint32_t milliseconds) override;
  bool random_bytes(std::span<std::uint8_t> out) override;
  std::optional<Device> display_device(std::uint32_t index) override;
  std::optional<DevMode> current_mode(const std::u16string& device) override;
  std::optional<DevMode> listed_mode(const std::u16string& device, std::uint32_t index) override;
  std::int32_t change_mode(const std::u16string& device, const DevMode& mode, std::uint32_t flags) override;
  std::optional<EventCreation> create_event(const std::string& name) override;
  std::unique_ptr<Event> open_event(const std::string& name) override;
  std::optional<std::size_t> wait_any(std::span<Event* const> events, Process& process,
                                      std::chrono::milliseconds timeout) override;
  std::uint32_t current_process_id() override;
  std::optional<std::u16string> executable_path() override;
  std::unique_ptr<Process> open_process(std::uint32_t pid) override;
  std::unique_ptr<Process> open_process_to_wait(std::uint32_t pid) override;
  std::unique_ptr<Process> create_process(const std::u16string& application,
                                          const std::u16string& command_line) override;
  void keep_session(const SessionRecord& record) override;
  std::optional<SessionRecord> kept_session() override;
  void drop_session(const std::string& token) override;

 private:
  platform::Platform& platform_;
  platform::host::StateFolder folder_;
  std::filesystem::path program_;
  double time_scale_ = 1.0;
  // Index 0 reads the lists afresh, as the system's enumerations do; later indexes read the copy.
  std::mutex lists_mutex_;
  std::vector<platform::DisplayDevice> devices_;
  std::string modes_device_;
  std::vector<platform::DisplayMode> modes_;
};

// The arguments of a Windows command line (CommandLineToArgvW's rules for quotes and
// back-slashes).
std::vector<std::u16string> split_command_line(std::u16string_view line);

namespace script {
// Every ScreenFit tick and sleep of the processes of this state folder runs `scale` times faster.
void set_time_scale(const platform::host::StateFolder& folder, double scale);
std::optional<SessionRecord> kept_session(const platform::host::StateFolder& folder);
}  // namespace script

}  // namespace display_switcher
