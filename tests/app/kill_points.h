#pragma once
// Killing the program at chosen points of its writes: a stop point of the simulated files makes
// the process stop itself (SIGSTOP) just before or after a file is moved over its target; the test
// waits for that, then kills it there, or moves it on to the next point.

#include <signal.h>

#include <fstream>
#include <string>

#include "app/launcher.h"
#include "platform/host/scripting.h"

namespace app_test {

enum class AtRename { before, after };

inline void stop_at_rename(platform::host::TestState& state, std::string_view file, AtRename when) {
  state.fail_call(std::string(when == AtRename::before ? "file.stop_before_rename:" : "file.stop_after_rename:") +
                      std::string(file),
                  0, 1);
}

// The process's state letter from /proc, or 0 once it is gone.
inline char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// Waits until the process has stopped itself; false when it ended or never got there.
inline bool stopped_itself(pid_t pid) {
  return eventually([&] {
    const char s = process_state(pid);
    return s == 'T' || s == 0 || s == 'Z';
  }) && process_state(pid) == 'T';
}

}  // namespace app_test
