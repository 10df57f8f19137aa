#pragma once
// The switcher's process-wide session behind the C functions of display_switcher.h, the same
// operations on a switcher of the caller's (tests run one over their own port), and the mode
// operations the watchdog shares.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "display_switcher/display_switcher.h"
#include "display_switcher/port.h"

namespace display_switcher {

inline constexpr std::uint32_t kConfirmWindowMs = 20'000;   // the watchdog's own measure
inline constexpr std::uint32_t kConfirmRefusedMs = 19'000;  // the starter's: a little earlier
inline constexpr std::chrono::milliseconds kAppliedWait{8'000};
inline constexpr std::chrono::milliseconds kStopWait{5'000};
inline constexpr std::uint32_t kMaxDevices = 64;
inline constexpr std::uint32_t kMaxModes = 10'000;
inline constexpr std::string_view kWatchdogSwitch = "--screenfit-watchdog";

class Switcher {
 public:
  explicit Switcher(Port* port = nullptr) : port_(port) {}
  ~Switcher();  // closes what is still open, without setting any event
  Switcher(const Switcher&) = delete;
  Switcher& operator=(const Switcher&) = delete;

  // The port every later call uses; null makes them report nothing (and apply -6).
  void install_port(Port* port);
  Port* installed_port();

  std::int32_t apply(const std::u16string& device, std::uint32_t width, std::uint32_t height, std::uint32_t hz,
                     std::uint32_t scaling, std::uint32_t game_pid);
  std::int32_t confirm();
  struct Poll {
    bool active = false;
    bool confirmed = false;
    std::uint32_t seconds_left = 0;
  };
  Poll poll();
  std::int32_t exit_code();
  std::int32_t stop();
  void enum_displays(ScreenFitDisplayCallback callback, void* user);
  void enum_modes(const std::u16string& device, ScreenFitModeCallback callback, void* user);
  void recover_abandoned_session();

 private:
  std::int32_t end_session();  // under session_lock_
  void release_session();
  // Under session_lock_: a watchdog that ended without its own way out (killed) left its record;
  // the previous mode is put back from it at once, and the restore's result stands for the exit
  // code it never gave.
  void notice_abandoned_watchdog(Port& port);

  std::mutex port_mutex_;
  Port* port_;
  std::mutex session_lock_;
  std::unique_ptr<Process> watchdog_;
  std::unique_ptr<Event> confirm_event_;
  std::unique_ptr<Event> stop_event_;
  bool confirmed_ = false;
  std::uint64_t applied_at_ = 0;
  std::string token_;
  std::optional<std::int32_t> recovered_code_;
};

// The switcher behind the C functions.
Switcher& process_switcher();

std::optional<DevMode> read_current_mode(Port& port, const std::u16string& device);
// The first listed mode of these values with the current mode's depth and orientation, not
// interlaced.
std::optional<DevMode> find_mode(Port& port, const std::u16string& device, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t hz);
// "Local\PylarScreenFit-" + token + "-" + suffix
std::string event_name(std::string_view token, std::string_view suffix);
// Two image paths alike but for the letter case (_wcsicmp).
bool same_path(const std::u16string& a, const std::u16string& b);
// Width, height, refresh rate and depth alike.
bool same_mode(const DevMode& a, const DevMode& b);

// The watchdog's body and its restore (0, 18 or 19).
std::int32_t watchdog_main(Port& port, const std::u16string& device, std::uint32_t width, std::uint32_t height,
                           std::uint32_t hz, std::uint32_t scaling, std::uint32_t game_pid, std::uint32_t parent_pid,
                           const std::u16string& token);
std::int32_t restore_if_unchanged(Port& port, const std::u16string& device, const DevMode& applied,
                                  const DevMode& previous);

}  // namespace display_switcher
