#pragma once
// A small loopback client for the tests and the benchmark: plain HTTP requests and a WebSocket
// that speaks the bridge's frames.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/json/json.h"
#include "shell/asio.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace shell_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct HttpAnswer {
  unsigned status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// headers: name -> value; "Host" defaults to 127.0.0.1:<port>
inline HttpAnswer http_request(std::uint16_t port, http::verb verb, const std::string& target,
                               std::map<std::string, std::string> headers = {}, std::string body = {}) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> request{verb, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (auto& [k, v] : headers) request.set(k, v);
  request.body() = std::move(body);
  request.prepare_payload();
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  beast::error_code ec;
  http::read(socket, buffer, response, ec);
  HttpAnswer answer;
  if (ec && ec != http::error::end_of_stream) return answer;
  answer.status = response.result_int();
  for (auto& field : response) answer.headers[std::string(field.name_string())] = std::string(field.value());
  answer.body = response.body();
  return answer;
}

inline HttpAnswer get(std::uint16_t port, const std::string& target, std::map<std::string, std::string> headers = {}) {
  return http_request(port, http::verb::get, target, std::move(headers));
}

// The path part of a window address: "/w/<token>/index.html?overlay"
inline std::string path_of(const std::string& url) {
  auto at = url.find("/w/");
  return at == std::string::npos ? url : url.substr(at);
}
inline std::string token_of(const std::string& url) { return path_of(url).substr(3, 32); }

class Channel {
 public:
  // Opens /w/<token>/__ipc with the given Origin (empty: none); false when refused.
  bool open(std::uint16_t port, const std::string& token, std::string origin = "default") {
    if (origin == "default") origin = "http://127.0.0.1:" + std::to_string(port);
    beast::error_code ec;
    ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return false;
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
      if (!origin.empty()) r.set(http::field::origin, origin);
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/w/" + token + "/__ipc", ec);
    return !ec;
  }

  // A write to a channel the program has closed (it quit, or refused the document) is no error of
  // the test's own: the next read reports the channel closed. Throwing instead would end the whole
  // test program from a thread that still calls while the program quits.
  bool send_text(const std::string& text) {
    ws_.text(true);
    beast::error_code ec;
    ws_.write(asio::buffer(text), ec);
    return !ec;
  }
  bool send_binary(const std::string& bytes) {
    ws_.binary(true);
    beast::error_code ec;
    ws_.write(asio::buffer(bytes), ec);
    return !ec;
  }
  std::uint64_t invoke(const std::string& cmd, const json::Value& args = json::Object{}) {
    std::uint64_t id = next_id_++;
    send_text(std::to_string(id) + " " + std::to_string(cmd.size()) + " " + cmd + json::write(args));
    return id;
  }

  // The next frame, parsed with the order of its members noted (json::AsReceived writes it);
  // nullopt when the socket closed.
  std::optional<json::Value> read() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return std::nullopt;
    auto v = json::parse_as_received(beast::buffers_to_string(buffer.data()));
    if (!v) return std::nullopt;
    return *v;
  }
  std::optional<std::string> read_raw() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }

  struct Reply {
    bool ok = false;
    json::Value value;  // the result, or the error value
  };
  // Sends and waits for the reply of this request (events read meanwhile are kept).
  Reply call(const std::string& cmd, const json::Value& args = json::Object{}) {
    std::uint64_t id = next_id_++;
    if (!send_text(std::to_string(id) + " " + std::to_string(cmd.size()) + " " + cmd + json::write(args))) {
      return {false, json::Value("closed")};
    }
    return reply(id);
  }
  // The same with the arguments as the page's own text, which a json::Value cannot always hold
  // (a repeated key).
  Reply call_text(const std::string& cmd, const std::string& args_text) {
    std::uint64_t id = next_id_++;
    if (!send_text(std::to_string(id) + " " + std::to_string(cmd.size()) + " " + cmd + args_text)) {
      return {false, json::Value("closed")};
    }
    return reply(id);
  }
  Reply reply(std::uint64_t id) {
    while (true) {
      auto frame = read();
      if (!frame) return {false, json::Value("closed")};
      const json::Value* t = frame->find("t");
      if (t && *t == json::Value("r") && *frame->find("id") == json::Value(id)) {
        if (const json::Value* ok = frame->find("ok")) return {true, *ok};
        return {false, *frame->find("err")};
      }
      if (t && *t == json::Value("e")) events.push_back(*frame);
    }
  }
  // The next event frame.
  std::optional<json::Value> event() {
    if (!events.empty()) {
      json::Value e = events.front();
      events.erase(events.begin());
      return e;
    }
    while (true) {
      auto frame = read();
      if (!frame) return std::nullopt;
      const json::Value* t = frame->find("t");
      if (t && *t == json::Value("e")) return frame;
    }
  }
  // Listens with target Any; returns the event id.
  std::uint64_t listen(const std::string& event, std::uint64_t handler) {
    auto r = call("plugin:event|listen",
                  json::Object{{"event", event}, {"target", json::Object{{"kind", "Any"}}}, {"handler", handler}});
    return r.ok && r.value.as_unsigned() ? *r.value.as_unsigned() : 0;
  }
  void set_read_timeout(std::chrono::milliseconds ms) {
    beast::get_lowest_layer(ws_).expires_after(ms);
  }
  void close() {
    beast::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }
  // The code of the server's close frame once a read found the channel closed (0: none came).
  unsigned close_code() const { return ws_.reason().code; }

  std::vector<json::Value> events;

 private:
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
  std::uint64_t next_id_ = 1;
};

// An event frame's name and payload, as Client::event gives it.
inline json::Value event_name(const std::optional<json::Value>& event) {
  return event ? *event->find("event") : json::Value("no event");
}
inline json::Value payload(const std::optional<json::Value>& event) {
  return event ? *event->find("payload") : json::Value("no event");
}

}  // namespace shell_test
