/*
 * Spawns the program with an environment and output files of its own, then follows it by polling.
 * The constructor settles the folder, environment, arguments and descriptors before the spawn and
 * returns without waiting for the program to come up. wait_ready must succeed before control or
 * quit, because it takes the port they need from the program's output. Every question about the
 * process's end goes through wait_exit, which keeps the exit code for later calls.
 */
#include "app/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "shell/client.h"
#include "build_paths.h"

extern char** environ;

namespace app_test {

namespace {

std::filesystem::path make_folder() {
  // mkdtemp writes the unique name over the six X's in place, so the pattern has to be a mutable
  // string.
  std::string pattern = (std::filesystem::temp_directory_path() / "pylarix-app-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string random_token() {
  std::random_device device;
  std::string token;
  for (int i = 0; i < 32; ++i) token += "0123456789abcdef"[device() % 16];
  return token;
}

// The inherited environment without anything that would steer the program.
std::vector<std::string> clean_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view e = *entry;
    if (e.starts_with("PYLARIX_") || e.starts_with("XDG_CONFIG_HOME=") || e.starts_with("HOME=")) continue;
    out.emplace_back(e);
  }
  return out;
}

}  // namespace

// Returns a copy, so the result stays valid when the value is a temporary, such as the answer of
// window().
json::Value member(const json::Value& value, std::string_view key) {
  const json::Value* found = value.find(key);
  return found ? *found : json::Value();
}

Pylarix::Pylarix(const platform::host::TestState& state, std::vector<std::string> args, std::vector<std::string> env,
                 std::string argv0, std::string starter, Output output)
    : folder_(make_folder()), token_(random_token()) {
  std::filesystem::create_directories(folder_ / "home" / ".config");
  std::vector<std::string> environment = clean_environment();
  environment.push_back(state.environment_entry());
  environment.push_back("HOME=" + (folder_ / "home").string());
  environment.push_back("XDG_CONFIG_HOME=" + (folder_ / "home" / ".config").string());
  environment.push_back("PYLARIX_DATA_DIR=" + (folder_ / "data").string());
  environment.push_back("PYLARIX_PORT=0");
  environment.push_back("PYLARIX_CONTROL_TOKEN=" + token_);
  // Whatever display the tests run on; a test that wants the program's own choice takes it away.
  environment.push_back("PYLARIX_HOST=headless");
  // The test's entries come last and replace the defaults above. Comparing with the "=" included
  // keeps "PYLARIX_PORT" from also removing a longer name that begins the same way.
  for (std::string& e : env) {
    const bool removal = e.find('=') == std::string::npos;
    const std::string name = removal ? e + "=" : e.substr(0, e.find('=') + 1);
    std::erase_if(environment, [&](const std::string& old) { return old.starts_with(name); });
    if (!removal) environment.push_back(std::move(e));
  }

  const std::string executable = starter.empty() ? build_paths::pylarix_executable : starter;
  std::vector<std::string> argv_text = {argv0.empty() ? executable : argv0};
  if (!starter.empty()) argv_text.push_back(build_paths::pylarix_executable);
  for (std::string& a : args) argv_text.push_back(std::move(a));
  // These arrays point into argv_text and environment, so neither may change until posix_spawn has
  // returned.
  std::vector<char*> argv, envp;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  // Close-on-exec keeps both pipe ends out of the program, while the dup2 copy on descriptor 1
  // stays open. Once this process closes its ends after the spawn, no reader is left and a write
  // there fails.
  int pipe_ends[2] = {-1, -1};
  if (output == Output::closed_pipe && ::pipe2(pipe_ends, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&files, pipe_ends[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&files, 1, (folder_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&files, 2, (folder_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The program starts with SIGPIPE at its default action, whatever this process does with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The signal set above takes effect only with this flag.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  const int rc = posix_spawn(&pid_, executable.c_str(), &files, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&files);
  for (int end : pipe_ends) {
    if (end >= 0) ::close(end);
  }
  if (rc != 0) throw std::runtime_error("cannot start " + executable);
}

Pylarix::~Pylarix() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    // Collects the killed process, so that it is gone before its folder is removed.
    wait_exit();
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string Pylarix::standard_output() const { return read_file(folder_ / "stdout"); }
std::string Pylarix::standard_error() const { return read_file(folder_ / "stderr"); }

bool Pylarix::running() { return !wait_exit(0ms).has_value(); }

// waitpid can collect a child only once, hence the stored code. Death by a signal gives 128 plus
// its number: SIGKILL (9) gives 137. A process that is merely stopped counts as running, as
// WUNTRACED is not passed. The clock is checked after the poll, so a zero time-out still looks
// once.
std::optional<int> Pylarix::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exit_code_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(5ms);
  }
  return exit_code_;
}

bool Pylarix::wait_ready(std::chrono::milliseconds timeout) {
  constexpr std::string_view prefix = "Pylarix main window: ";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string out = standard_output();
    if (auto at = out.find(prefix); at != std::string::npos) {
      const auto end = out.find('\n', at);
      // Without its newline the line may be only partly written; the next round reads the file
      // again.
      if (end != std::string::npos) {
        main_url_ = out.substr(at + prefix.size(), end - at - prefix.size());
        const auto colon = main_url_.find(':', 7);
        port_ = static_cast<std::uint16_t>(std::stoi(main_url_.substr(colon + 1)));
        return true;
      }
    }
    if (!running()) return false;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

json::Value Pylarix::control(const json::Value& request) const {
  auto answer =
      shell_test::http_request(port_, shell_test::http::verb::post, "/__control/" + token_, {}, json::write(request));
  auto value = json::parse(answer.body);
  if (!value) return json::Value("unreadable control answer: " + answer.body);
  return *value;
}

std::optional<int> Pylarix::quit() {
  // The answer is ignored; the exit code decides, and it is empty if the program outlasts the
  // wait.
  control(json::Object{{"op", "tray_menu"}, {"id", "pylar-main"}, {"item", "velk-quit"}});
  return wait_exit();
}

}  // namespace app_test
