// The program with one change for the install test: its update key is the one this test run
// made (PYLARIX_TEST_UPDATE_KEY), where the shipped program has only its own built in. Built for
// both systems: the Windows build's copy sits beside its pylarix.exe.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/roles.h"
#include "app/run.h"

int main(int argc, char** argv) {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const std::vector<std::string> args(argv, argv + argc);
  if (auto watchdog = app::screenfit_watchdog_entry(args)) return *watchdog;
  const char* key = std::getenv("PYLARIX_TEST_UPDATE_KEY");
  if (!key) return 2;
  return app::run(args, [key = std::string(key)](shell::AppContext& context) { context.updater.pubkey = key; });
}
