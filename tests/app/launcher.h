#pragma once
// Starts the real executable for a test: a fresh data folder and home, the test's platform state folder,
// a free loopback port and the control channel opened with a fresh token. Its standard output
// and error go to files in the data folder's parent.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.h"
#include "platform/host/scripting.h"

namespace app_test {

using namespace std::chrono_literals;

// How long a test waits for an event it needs (an answer, a file, a process end): long enough for
// the sanitized program on a loaded 2-core machine. A wait ends at its event, so only a failing
// test waits this out.
inline constexpr std::chrono::milliseconds kPatience = 120s;

// Where the program's standard output goes: a file (read by wait_ready), or a pipe whose reader
// has already gone.
enum class Output { file, closed_pipe };

class Pylarix {
 public:
  // args: everything after the program path; argv0: the program path as the process sees it
  // (the executable's own path when empty). env: more "NAME=value" entries; "NAME" alone takes
  // the variable away. starter: a program that gets the executable's path before the args and
  // replaces itself with it (the launch script).
  Pylarix(const platform::host::TestState& state, std::vector<std::string> args, std::vector<std::string> env = {},
          std::string argv0 = {}, std::string starter = {}, Output output = Output::file);
  ~Pylarix();  // a process still running is killed
  Pylarix(const Pylarix&) = delete;
  Pylarix& operator=(const Pylarix&) = delete;

  // Waits for the main window's address line; false when the process ended first or time ran out.
  bool wait_ready(std::chrono::milliseconds timeout = kPatience);
  // The exit code, or nothing while it still runs after the time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = kPatience);
  bool running();

  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  const std::string& main_url() const { return main_url_; }
  std::string standard_output() const;
  std::string standard_error() const;

  // One request of the control channel; its JSON answer (a JSON string for a refusal).
  json::Value control(const json::Value& request) const;
  json::Value window(const std::string& label) const {
    return control(json::Object{{"op", "window"}, {"label", label}});
  }
  // Asks the running application to quit through its tray menu and waits for the exit code.
  std::optional<int> quit();

 private:
  std::filesystem::path folder_;
  std::string token_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  std::uint16_t port_ = 0;
  std::string main_url_;
};

// Polls until the condition holds or the time runs out; returns the last result.
template <class F>
bool eventually(F condition, std::chrono::milliseconds timeout = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// A member of an object, or null.
json::Value member(const json::Value& value, std::string_view key);

// What the control channel says of one of the program's windows.
inline bool visible(const Pylarix& app, const std::string& label) {
  return member(app.window(label), "visible") == json::Value(true);
}
inline bool focused(const Pylarix& app, const std::string& label) {
  return member(app.window(label), "focused") == json::Value(true);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace app_test
