// The watchdog's command line on any bytes, split at line feeds into the arguments after the
// program path. A command line that does not read ends the process with 20; one that reads runs
// the watchdog over a display held in memory, with the session's events made and its application
// (and game, when one is named) running, and no one confirming. However the run ends, the display
// shows the mode it showed before and the session's record is gone.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/roles.h"
#include "display_switcher/display_switcher.h"
#include "display_switcher/fake_port.h"
#include "display_switcher/switcher.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

const std::uint16_t* units(const std::u16string& text) { return reinterpret_cast<const std::uint16_t*>(text.c_str()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace display_switcher_test;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args = {"C:\\Program Files\\Pylarix\\pylarix.exe"};
  // up to one argument too many; what is left after it is one more
  bool more = true;
  while (more && args.size() <= app::kWatchdogArgumentCount) {
    const std::size_t end = text.find('\n');
    args.emplace_back(text.substr(0, end));
    more = end != std::string_view::npos;
    text.remove_prefix(more ? end + 1 : text.size());
  }
  if (more) args.emplace_back(text);
  if (!app::first_argument_is(args, app::kWatchdogSwitch)) return 0;

  const auto read = app::read_watchdog_command_line(args);
  if (const int* code = std::get_if<int>(&read)) {
    check(*code == app::kWatchdogBadCommandLine);
    return 0;
  }
  const app::WatchdogCommandLine& line = std::get<app::WatchdogCommandLine>(read);

  FakePort port;
  const std::string token(line.token.begin(), line.token.end());  // narrowed as the watchdog does
  for (const char* suffix : {"applied", "failed", "confirm", "stop"}) (void)port.create_event(event_name(token, suffix));
  port.add_process(line.parent_pid);
  if (line.game_pid != 0 && line.game_pid != line.parent_pid) port.add_process(line.game_pid, u"C:\\Games\\game.exe");
  const DevMode before = *port.displays[0].current;

  process_switcher().install_port(&port);
  const std::int32_t code = screenfit_watchdog_main(units(line.device), line.width, line.height, line.hz, line.scaling,
                                                    line.game_pid, line.parent_pid, units(line.token));
  process_switcher().install_port(nullptr);

  check(code == 0 || (code >= 10 && code <= 19));
  check(port.displays[0].current && same_mode(*port.displays[0].current, before));
  check(!port.record);
  return 0;
}
