#pragma once
// The switcher's port on Windows: the system's own display devices and modes, named events,
// processes and tick. The session record a watchdog keeps lies in the user's registry
// (HKCU\Software\Pylarix\ScreenFit, value "session"), so that a later start of the program finds
// the mode a killed watchdog left behind.

#include "display_switcher/port.h"

namespace display_switcher {

class Win32Port final : public Port {
 public:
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
};

}  // namespace display_switcher
