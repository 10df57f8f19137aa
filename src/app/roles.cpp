#include "app/roles.h"

#include <algorithm>

namespace app {

bool first_argument_is(Arguments args, std::string_view role_switch) {
  return args.size() >= 2 && args[1] == role_switch;
}

bool has_tray_arg(Arguments args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg == kTraySwitch; });
}

std::optional<int> screenfit_watchdog_entry(Arguments args) {
  if (!first_argument_is(args, kWatchdogSwitch)) return std::nullopt;
  // The watchdog's body (ten arguments, the display-mode session it holds and restores) comes with
  // the ScreenFit module. Until then no watchdog command line is one this program can carry out,
  // so each ends as a malformed one.
  return kWatchdogBadCommandLine;
}

bool try_run_collector(Arguments args) {
  if (!first_argument_is(args, kCollectorSwitch)) return false;
  // The collector's body (six arguments, the loopback channel to the application) comes with the
  // frame-rate broker. Until then every command line is refused without running anything.
  return true;
}

}  // namespace app
