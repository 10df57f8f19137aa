#pragma once
// A window's page as the tests play it: one document's WebSocket that calls commands and listens
// to the events the core sends that window.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/launcher.h"
#include "core/json/json.h"
#include "shell/client.h"

namespace app_test {

// The token of one of the running program's windows: its address carries it.
inline std::string token_of(const Pylarix& app, const std::string& label) {
  return shell_test::token_of(*member(app.window(label), "url").as_string());
}

class Page {
 public:
  // token: the window's token (its address carries it).
  Page(std::uint16_t port, const std::string& token, const std::vector<std::string>& events) {
    if (!channel_.open(port, token)) throw std::runtime_error("the page's channel was refused");
    for (const std::string& event : events) {
      if (!channel_.listen(event, 1)) throw std::runtime_error("cannot listen to " + event);
    }
  }
  ~Page() { channel_.close(); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  shell_test::Channel::Reply call(const std::string& command, const json::Value& args = json::Object{}) {
    return channel_.call(command, args);
  }

  // The next event as "name payload", or "none". A reply comes after every event the core sent
  // this document before it, so once a request has been answered whatever the core emitted so far
  // is in.
  std::string next_event() {
    if (channel_.events.empty()) {
      (void)channel_.call("plugin:event|unlisten", json::Object{{"event", "none"}, {"eventId", 0}});
    }
    if (channel_.events.empty()) return "none";
    json::Value e = channel_.events.front();
    channel_.events.erase(channel_.events.begin());
    return *e.find("event")->as_string() + " " + json::write(*e.find("payload"));
  }

 private:
  shell_test::Channel channel_;
};

}  // namespace app_test
