#include "app/roles.h"

#include <algorithm>

#include "fps_broker/fps_broker.h"
#include "frames/presentmon.h"
#include "platform/host/host_platform.h"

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

std::optional<int> collector_entry(Arguments args) {
  if (!first_argument_is(args, kCollectorSwitch)) return std::nullopt;
  platform::host::HostPlatform host;
  return fps_broker::try_run_helper(args, host.platform(), frames::presentmon_digest());
}

}  // namespace app
