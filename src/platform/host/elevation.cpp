#include "platform/host/elevation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace platform::host {

namespace {

constexpr std::string_view answer_file = "elevation";
constexpr std::string_view prompts_file = "elevation.prompts";
constexpr std::intptr_t started = 42;
constexpr std::intptr_t access_denied = 5;  // SE_ERR_ACCESSDENIED
constexpr std::intptr_t file_not_found = 2;  // SE_ERR_FNF

std::vector<std::string> split_at_spaces(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t space = std::min(text.find(' ', at), text.size());
    if (space > at) parts.push_back(text.substr(at, space - at));
    at = space + 1;
  }
  return parts;
}

// Another local program: connects to the collector's port and sends a first line with the
// token in upper case, which the application must refuse.
void impostor_connects(const std::vector<std::string>& parameters) {
  if (parameters.size() != 5) return;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::strtoul(parameters[2].c_str(), nullptr, 10)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    std::string line = "AUTH " + parameters[3] + "\n";
    for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  }
  ::close(fd);
}

// This executable with the parameters, detached (the middle process ends at once, so the
// program is nobody's child here, as a program started by the shell is not).
bool start_detached(const std::vector<std::string>& parameters) {
  std::vector<std::string> argv_text = {"pylarix"};
  argv_text.insert(argv_text.end(), parameters.begin(), parameters.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).starts_with(std::string(elevated_mark) + "=")) continue;
    env_text.emplace_back(*e);
  }
  env_text.push_back(std::string(elevated_mark) + "=1");
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t middle = ::fork();
  if (middle < 0) return false;
  if (middle == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    ::close_range(3, ~0U, 0);
    ::execve("/proc/self/exe", argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The running program is the one the Windows path names: its file name is the path's, less
// ".exe" (a test binary that assembles the application is not, and is never started again).
bool runs_as(const std::string& windows_path) {
  std::string name = windows_path.substr(windows_path.find_last_of('\\') + 1);
  if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
  char target[4096];
  const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
  if (n <= 0) return false;
  const std::string self(target, static_cast<std::size_t>(n));
  return self.substr(self.find_last_of('/') + 1) == name;
}

}  // namespace

HostElevation::HostElevation(StateFolder folder, std::string executable_path)
    : folder_(std::move(folder)), executable_path_(std::move(executable_path)) {}

std::intptr_t HostElevation::run_as_administrator(const std::string& file, const std::string& parameters) {
  std::string answer = "accept";
  std::string value;
  if (auto records = folder_.read(answer_file); !records.empty() && !records[0].empty()) {
    answer = records[0][0];
    if (records[0].size() > 1) value = records[0][1];
  }
  folder_.update(prompts_file, [&](Records& records) {
    records.push_back({file, answer});
    return true;
  });
  if (answer == "decline") return access_denied;
  if (answer == "fail") return std::strtol(value.c_str(), nullptr, 10);
  if (answer == "nothing") return started;
  if (file != executable_path_ || !runs_as(file)) return file_not_found;
  const std::vector<std::string> split = split_at_spaces(parameters);
  if (answer == "impostor") impostor_connects(split);
  return start_detached(split) ? started : file_not_found;
}

}  // namespace platform::host
