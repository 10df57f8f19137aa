#pragma once
// The roles one executable plays, chosen from its command line before anything else exists: the
// ScreenFit watchdog, the elevated frame-rate collector, or the desktop application.
//
// Arguments are the process's own bytes, the program path first. A switch matches a whole
// argument byte for byte, so a different letter case, anything around the switch or bytes that
// are not UTF-8 never match.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace app {

inline constexpr std::string_view kWatchdogSwitch = "--screenfit-watchdog";
inline constexpr std::string_view kCollectorSwitch = "--pylar-fps-helper";
inline constexpr std::string_view kTraySwitch = "--tray";

using Arguments = std::span<const std::string>;

// The first argument after the program path equals the switch.
bool first_argument_is(Arguments args, std::string_view role_switch);

// Some argument, the program path included, equals "--tray".
bool has_tray_arg(Arguments args);

// The process's exit code on a bad watchdog command line: not ten arguments, or one of the six
// numbers not an unsigned 32-bit decimal.
inline constexpr int kWatchdogBadCommandLine = 20;
inline constexpr std::size_t kWatchdogArgumentCount = 10;

// An unsigned 32-bit decimal number, an optional "+" before it.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// The watchdog's arguments after the switch: the device and the token as UTF-16 (ill-formed
// UTF-8 replaced), the six numbers in their order.
struct WatchdogCommandLine {
  std::u16string device;
  std::uint32_t width = 0, height = 0, hz = 0, scaling = 0, game_pid = 0, parent_pid = 0;
  std::u16string token;
};

// The watchdog's command line, its switch already matched: its arguments, or the exit code
// kWatchdogBadCommandLine.
std::variant<WatchdogCommandLine, int> read_watchdog_command_line(Arguments args);

// The watchdog check: nothing when the first argument is not the watchdog switch; otherwise the
// process runs only the watchdog (over the platform of the state folder the environment names)
// and ends with the returned code.
std::optional<int> screenfit_watchdog_entry(Arguments args);

// The collector check: nothing when the first argument is not the collector switch; otherwise
// the collector role has run to its end or refused its arguments, and the process ends with the
// returned code.
std::optional<int> collector_entry(Arguments args);

}  // namespace app
