/*
 * Chooses the process's role from its command line and strictly parses the watchdog's arguments.
 * Each role entry returns nothing when its switch is absent, which lets the caller go on to the
 * next role, or an exit code once its role is over.
 */
#include "app/roles.h"

#include <algorithm>
#include <cstdint>

#include "app/system.h"
#include "display_switcher/display_switcher.h"
#include "platform/utf16.h"

namespace app {

bool first_argument_is(Arguments args, std::string_view role_switch) {
  return args.size() >= 2 && args[1] == role_switch;
}

bool has_tray_arg(Arguments args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg == kTraySwitch; });
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Ten characters hold the largest value, 4294967295, and can't overflow the 64-bit sum. Leading
  // zeros count, so "00000000001" is refused, as is a lone "+", which is empty by now.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::variant<WatchdogCommandLine, int> read_watchdog_command_line(Arguments args) {
  if (args.size() != kWatchdogArgumentCount) return kWatchdogBadCommandLine;
  std::uint32_t numbers[6];
  for (std::size_t i = 0; i < 6; ++i) {
    // Indexes 3 to 8 hold the numbers, between the device at 2 and the token at 9.
    const std::optional<std::uint32_t> number = parse_u32(args[3 + i]);
    if (!number) return kWatchdogBadCommandLine;
    numbers[i] = *number;
  }
  return WatchdogCommandLine{platform::to_utf16(args[2]), numbers[0], numbers[1], numbers[2], numbers[3],
                             numbers[4], numbers[5], platform::to_utf16(args[9])};
}

std::optional<int> screenfit_watchdog_entry(Arguments args) {
  if (!first_argument_is(args, kWatchdogSwitch)) return std::nullopt;
  const std::variant<WatchdogCommandLine, int> read = read_watchdog_command_line(args);
  // A bad command line ends here, before the platform is opened.
  if (const int* code = std::get_if<int>(&read)) return *code;
  const WatchdogCommandLine& line = std::get<WatchdogCommandLine>(read);
  const std::unique_ptr<WatchdogSystem> system = open_watchdog_system();
  // The pointers borrow the strings in "read", which lives until this call returns.
  return screenfit_watchdog_main(reinterpret_cast<const std::uint16_t*>(line.device.c_str()), line.width, line.height,
                                 line.hz, line.scaling, line.game_pid, line.parent_pid,
                                 reinterpret_cast<const std::uint16_t*>(line.token.c_str()));
}

std::optional<int> collector_entry(Arguments args) {
  if (!first_argument_is(args, kCollectorSwitch)) return std::nullopt;
  return run_frame_collector(args);
}

}  // namespace app
