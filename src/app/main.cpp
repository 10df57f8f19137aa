// The program's entry: the watchdog check, then the application start (whose first steps are the
// collector check and the single-instance check).

#include <csignal>
#include <string>
#include <vector>

#include "app/roles.h"
#include "app/run.h"

int main(int argc, char** argv) {
  // A write to a pipe or socket whose reader has gone fails with its error instead of ending the
  // program, whatever the role and the host.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const std::vector<std::string> args(argv, argv + argc);
  if (auto watchdog = app::screenfit_watchdog_entry(args)) return *watchdog;
  return app::run(args);
}
