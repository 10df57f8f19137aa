/*
 * Runs the Python service as a child process and talks to it over two pipes, one JSON object per
 * line in each direction. The constructor waits for a first line that names the ports. After that
 * each operation goes through command, which writes one line and reads one reply, so replies stay
 * matched to commands. Nothing here locks, so an object is for one thread at a time. Closing the
 * child's input tells it to end, and the destructor then removes the folder.
 */
#include "web_service/web_service.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/host/http.h"
#include "core/unicode/unicode.h"

namespace web_service_test {
namespace {

// A service that takes longer than this to make its certificates or answer is broken.
constexpr int kReplyMilliseconds = 60'000;

// create_directory returns false when the name is already taken, and the loop then tries another
// number. Other failures throw, so it cannot spin on an unwritable folder.
std::filesystem::path fresh_folder() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto folder = base / ("pylarix-web-service-" + std::to_string(random()));
    if (std::filesystem::create_directory(folder)) return folder;
  }
}

// The key goes into the message, so a bad start line tells which port was wrong.
std::uint16_t port_of(const json::Value& value, std::string_view key) {
  const json::Value* port = value.find(key);
  if (!port || !port->is_number()) throw std::runtime_error("web service: no " + std::string(key));
  if (!port->as_unsigned()) throw std::runtime_error("web service: bad " + std::string(key));
  return static_cast<std::uint16_t>(*port->as_unsigned());
}

}  // namespace

WebService::WebService(std::vector<std::string> names) : folder_(fresh_folder()) {
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("web service: pipe");
  // The child's argv points into these strings, so the list must be complete before the fork and
  // stay unchanged until execv.
  std::vector<std::string> arguments = {PYLARIX_PYTHON, PYLARIX_WEB_SERVICE, "--folder", folder_.string(),
                                        "--lifetime", "900"};
  for (auto& name : names) {
    arguments.push_back("--name");
    arguments.push_back(name);
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("web service: fork");
  if (pid_ == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  // The parent has closed the child's ends by now. If it still held the write end of from_child, a
  // dead child would never show up as end of input in read_line.
  to_service_ = to_child[1];
  from_service_ = from_child[0];
  // The service speaks first, so this also waits until its listeners' ports are known.
  auto started = json::parse(read_line());
  if (!started) throw std::runtime_error("web service: " + started.error());
  port_ = port_of(*started, "port");
  untrusted_port_ = port_of(*started, "untrusted_port");
  wrong_name_port_ = port_of(*started, "wrong_name_port");
}

WebService::~WebService() {
  if (to_service_ >= 0) ::close(to_service_);  // the service ends when its input does
  if (pid_ > 0) {
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // waitpid gives 0 while the child still runs. It is asked about every 10 ms for 10 seconds,
    // then the child is killed and collected so that no zombie remains.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      ::usleep(10'000);
    }
  }
  if (from_service_ >= 0) ::close(from_service_);
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string WebService::ca_pem() const {
  std::ifstream in(folder_ / "ca.pem");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WebService::serve(const platform::host::StateFolder& state, std::string_view host, std::uint16_t listener_port,
                       std::uint16_t url_port) {
  platform::host::trust_root_certificate(state, ca_pem());
  // A listener_port of 0 selects the main listener. Passing untrusted_port() or wrong_name_port()
  // sends the same host name to one of the others.
  platform::host::map_host_name(state, host, url_port, "127.0.0.1", listener_port ? listener_port : port_);
}

std::string WebService::read_line() {
  for (;;) {
    // Looks at the kept bytes first, because one read may bring more than a line; the rest waits
    // in pending_ for the next call.
    const auto end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    pollfd waiting{from_service_, POLLIN, 0};
    // The limit applies to each wait, so it starts anew after every piece that arrives. An
    // interrupting signal only repeats the wait.
    const int ready = ::poll(&waiting, 1, kReplyMilliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) throw std::runtime_error("web service: no answer");
    char buffer[65536];
    const ssize_t n = ::read(from_service_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("web service: ended");
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

// The line break ends the command, so object must not contain a raw one. A partial write counts as
// a failure.
json::Value WebService::command(std::string_view object) {
  std::string line(object);
  line += '\n';
  if (::write(to_service_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("web service: cannot write");
  }
  auto reply = json::parse(read_line());
  if (!reply) throw std::runtime_error("web service: " + reply.error());
  const json::Value* ok = reply->find("ok");
  if (!ok || !ok->is_bool() || !*ok->as_bool()) throw std::runtime_error("web service refused " + std::string(object));
  return std::move(*reply);
}

// Puts the op in front of the rule's own members: {"path":"/a"} becomes
// {"op":"respond","path":"/a"}, and {} becomes {"op":"respond"}.
std::string WebService::with_op(std::string_view op, std::string_view rule) {
  std::string text(rule);
  const auto brace = text.find('{');
  if (brace == std::string::npos) throw std::invalid_argument("rule is not an object");
  // The object is empty when its first non-blank character is the first closing brace; a comma
  // there would make the JSON invalid.
  const bool empty = text.find_first_not_of(" \t\n", brace + 1) == text.find('}', brace);
  text.insert(brace + 1, "\"op\":\"" + std::string(op) + "\"" + (empty ? "" : ","));
  return text;
}

// The list is copied out before the temporary reply ends with the statement.
json::Value WebService::requests() { return *command(R"({"op":"log"})").find("requests"); }

std::int64_t WebService::tls_failures() {
  json::Value log = command(R"({"op":"log"})");
  return static_cast<std::int64_t>(*log.find("tls_failures")->as_unsigned());
}

// On a timeout the count is returned unchanged, so the caller has to compare it with seen.
std::int64_t WebService::wait_tls_failures(std::int64_t seen) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    const std::int64_t failures = tls_failures();
    if (failures > seen || std::chrono::steady_clock::now() > give_up) return failures;
    ::usleep(10'000);
  }
}

void WebService::put_copy(std::string_view token, std::string_view id, std::string_view body) {
  // Built as a value and then written out, so quotes and line breaks in body are escaped and the
  // command stays on one line.
  json::Object object{{"op", json::Value("put")},
                      {"token", json::Value(std::string(token))},
                      {"id", json::Value(std::string(id))},
                      {"body", json::Value(std::string(body))}};
  (void)command(json::write(json::Value(std::move(object))));
}

json::Value WebService::copies(std::string_view token) {
  json::Object object{{"op", json::Value("copies")}, {"token", json::Value(std::string(token))}};
  return *command(json::write(json::Value(std::move(object)))).find("copies");
}

// Headers arrive as pairs of name and value. Names match without regard to ASCII case, the first
// match wins, and a malformed pair is skipped.
std::string WebService::header(const json::Value& request, std::string_view name) {
  const json::Value* headers = request.find("headers");
  if (!headers || !headers->is_array()) return {};
  for (const json::Value& pair : *headers->as_array()) {
    const json::Array* items = pair.as_array();
    if (items && items->size() == 2 && (*items)[0].is_string() && (*items)[1].is_string()) {
      if (unicode::equal_ignoring_ascii_case(*(*items)[0].as_string(), name)) return *(*items)[1].as_string();
    }
  }
  return {};
}

}  // namespace web_service_test
