#pragma once
// What the switcher and its watchdog ask of the system: the millisecond tick and sleeping
// (GetTickCount64, Sleep), the random generator (BCryptGenRandom), display devices and modes
// (EnumDisplayDevicesW, EnumDisplaySettingsExW, ChangeDisplaySettingsExW), named manual-reset
// events (CreateEventW, OpenEventW, SetEventW), processes (CreateProcessW, OpenProcess,
// QueryFullProcessImageNameW, GetModuleFileNameW, WaitForMultipleObjects, GetExitCodeProcess)
// and the session record a watchdog leaves while it holds a mode. The host port answers from the
// platform of this machine.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace display_switcher {

// The DEVMODEW fields mode work uses, and the whole record.
struct DevMode {
  std::uint32_t fields = 0;  // dmFields
  std::uint32_t bits_per_pel = 0;
  std::uint32_t pels_width = 0;
  std::uint32_t pels_height = 0;
  std::uint32_t display_flags = 0;
  std::uint32_t display_frequency = 0;
  std::uint32_t display_orientation = 0;
  std::uint32_t display_fixed_output = 0;
  // The system's whole DEVMODEW as read, when there is one: what the fields above do not name
  // (a secondary display's position among them) goes back with it.
  std::vector<std::uint8_t> system_record{};
  friend bool operator==(const DevMode& a, const DevMode& b) {
    return a.fields == b.fields && a.bits_per_pel == b.bits_per_pel && a.pels_width == b.pels_width &&
           a.pels_height == b.pels_height && a.display_flags == b.display_flags &&
           a.display_frequency == b.display_frequency && a.display_orientation == b.display_orientation &&
           a.display_fixed_output == b.display_fixed_output;
  }
};

namespace field {
inline constexpr std::uint32_t bits_per_pel = 0x00040000;
inline constexpr std::uint32_t pels_width = 0x00080000;
inline constexpr std::uint32_t pels_height = 0x00100000;
inline constexpr std::uint32_t display_frequency = 0x00400000;
inline constexpr std::uint32_t display_fixed_output = 0x20000000;
}  // namespace field

inline constexpr std::uint32_t kInterlaced = 2;            // DM_INTERLACED
inline constexpr std::uint32_t kAttachedToDesktop = 0x1;   // DISPLAY_DEVICE_ATTACHED_TO_DESKTOP
inline constexpr std::uint32_t kMirroringDriver = 0x8;     // DISPLAY_DEVICE_MIRRORING_DRIVER
inline constexpr std::uint32_t kTest = 0x2;                // CDS_TEST
inline constexpr std::uint32_t kFullscreen = 0x4;          // CDS_FULLSCREEN
inline constexpr std::int32_t kChangeSuccessful = 0;       // DISP_CHANGE_SUCCESSFUL
inline constexpr std::uint32_t kStillActive = 259;         // STILL_ACTIVE

struct Device {
  std::u16string name;         // DeviceName
  std::u16string description;  // DeviceString
  std::uint32_t state_flags = 0;
};

class Event {
 public:
  virtual ~Event() = default;  // closes the handle
  virtual bool set() = 0;
  // A zero-time wait: true when signalled.
  virtual bool is_set() = 0;
};

struct EventCreation {
  std::unique_ptr<Event> event;
  bool already_existed = false;  // ERROR_ALREADY_EXISTS
};

class Process {
 public:
  virtual ~Process() = default;  // closes the handle
  // A zero-time wait that does not time out.
  virtual bool ended() = 0;
  // Waits at most `timeout`; true once the process has ended.
  virtual bool wait(std::chrono::milliseconds timeout) = 0;
  // GetExitCodeProcess: kStillActive while it runs; nothing when the call fails.
  virtual std::optional<std::uint32_t> exit_code() = 0;
  // QueryFullProcessImageNameW; nothing when it fails.
  virtual std::optional<std::u16string> image_path() = 0;
};

// What a watchdog keeps while the display may show its mode, so that a watchdog killed in that
// time leaves enough behind to put the previous mode back.
struct SessionRecord {
  std::string token;
  std::uint32_t watchdog_pid = 0;
  std::u16string device;
  DevMode previous;
  DevMode target;
};

class Port {
 public:
  virtual ~Port() = default;

  virtual std::uint64_t tick_ms() = 0;
  virtual void sleep_ms(std::uint32_t milliseconds) = 0;
  virtual bool random_bytes(std::span<std::uint8_t> out) = 0;

  // EnumDisplayDevicesW with no parent device; nothing once the index is past the last device.
  virtual std::optional<Device> display_device(std::uint32_t index) = 0;
  // EnumDisplaySettingsExW with ENUM_CURRENT_SETTINGS.
  virtual std::optional<DevMode> current_mode(const std::u16string& device) = 0;
  // EnumDisplaySettingsExW with a mode index; nothing once the call fails.
  virtual std::optional<DevMode> listed_mode(const std::u16string& device, std::uint32_t index) = 0;
  // ChangeDisplaySettingsExW with no window and no parameter: a DISP_CHANGE result.
  virtual std::int32_t change_mode(const std::u16string& device, const DevMode& mode, std::uint32_t flags) = 0;

  // A manual-reset, unsignalled event; nothing when the call fails.
  virtual std::optional<EventCreation> create_event(const std::string& name) = 0;
  // Nothing when no such event exists or it cannot be opened.
  virtual std::unique_ptr<Event> open_event(const std::string& name) = 0;
  // The index of the first signalled one of `events`, or events.size() for an ended process;
  // nothing when the time ran out.
  virtual std::optional<std::size_t> wait_any(std::span<Event* const> events, Process& process,
                                              std::chrono::milliseconds timeout) = 0;

  virtual std::uint32_t current_process_id() = 0;
  // GetModuleFileNameW.
  virtual std::optional<std::u16string> executable_path() = 0;
  // OpenProcess with SYNCHRONIZE and PROCESS_QUERY_LIMITED_INFORMATION.
  virtual std::unique_ptr<Process> open_process(std::uint32_t pid) = 0;
  // OpenProcess with SYNCHRONIZE alone: enough to see it end (its image path is not read).
  virtual std::unique_ptr<Process> open_process_to_wait(std::uint32_t pid) = 0;
  // CreateProcessW without a window and without inherited handles; nothing when it fails.
  virtual std::unique_ptr<Process> create_process(const std::u16string& application,
                                                  const std::u16string& command_line) = 0;

  // The record of the session a watchdog holds; kept until dropped under the same token.
  virtual void keep_session(const SessionRecord& record) = 0;
  virtual std::optional<SessionRecord> kept_session() = 0;
  // Drops the record when it is the one of this token.
  virtual void drop_session(const std::string& token) = 0;
};

}  // namespace display_switcher
