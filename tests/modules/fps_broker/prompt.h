#pragma once
// The elevation prompt as a test plays it, and the collector's end of a channel.

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "modules/fps_broker/channel.h"
#include "platform/elevation.h"
#include "platform/sockets.h"

namespace fps_broker {

// The elevation prompt as a test plays it: the launch's parameters are kept, and `collector`
// runs on a thread of its own as the started program would.
class Prompt final : public platform::Elevation {
 public:
  std::intptr_t result = 42;
  std::function<void(const HelperRequest&)> collector;
  std::function<void()> while_open;  // what happens while the user looks at the prompt
  std::string file;
  std::vector<HelperRequest> launches;

  std::intptr_t run_as_administrator(const std::string& program, const std::string& parameters) override {
    file = program;
    std::vector<std::string> args = {"pylarix"};
    for (std::size_t at = 0, next; at <= parameters.size(); at = next + 1) {
      next = std::min(parameters.find(' ', at), parameters.size());
      args.push_back(parameters.substr(at, next - at));
    }
    auto parsed = parse_helper_request(args);
    if (parsed) launches.push_back(*parsed);
    if (while_open) while_open();
    if (collector && !launches.empty()) {
      if (thread.joinable()) thread.join();
      thread = std::thread(collector, launches.back());
    }
    return result;
  }
  ~Prompt() override {
    if (thread.joinable()) thread.join();
  }
  std::thread thread;
};

// Everything the peer sends until it closes, or until a read fails or times out.
inline std::string rest_of(platform::Connection& connection) {
  std::string text;
  std::uint8_t buffer[256];
  while (true) {
    auto n = connection.read(buffer);
    if (!n || !*n || **n == 0) return text;
    text.append(reinterpret_cast<char*>(buffer), **n);
  }
}

}  // namespace fps_broker
