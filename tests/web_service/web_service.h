#pragma once
// The loopback HTTPS stand-in of the web service (tools/web_service/web_service.py), started by a
// test and stopped with it. The program reaches it with its shipped configuration: the service's
// CA goes into the simulated platform's certificate store and the service host names into its
// name table, both of the test's state folder.
//
//   web_service_test::WebService service;            // makes its certificates, listens
//   service.serve(state, "api.pylarix.app");         // https://api.pylarix.app/ reaches it
//   service.respond(R"({"path":"/api/cloud/settings","status":503})");
//   json::Value log = service.requests();            // what reached it, in order

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "platform/host/state_folder.h"

namespace web_service_test {

class WebService {
 public:
  // Certificates for localhost, 127.0.0.1 and `names`.
  explicit WebService(std::vector<std::string> names = {"api.pylarix.app"});
  ~WebService();
  WebService(const WebService&) = delete;
  WebService& operator=(const WebService&) = delete;

  std::uint16_t port() const { return port_; }
  std::uint16_t untrusted_port() const { return untrusted_port_; }
  std::uint16_t wrong_name_port() const { return wrong_name_port_; }
  std::string ca_pem() const;

  // The CA trusted by the state folder's platform, and host:443 sent to the listener.
  void serve(const platform::host::StateFolder& state, std::string_view host, std::uint16_t listener_port = 0,
             std::uint16_t url_port = 443);

  // One command (a JSON object's text); its reply. Throws when the service answers no or fails.
  json::Value command(std::string_view object);
  void respond(std::string_view rule) { (void)command(with_op("respond", rule)); }
  // The requests so far: [{"listener", "method", "path", "query", "headers", "body"}].
  json::Value requests();
  std::int64_t tls_failures();
  void clear_log() { (void)command(R"({"op":"clear_log"})"); }
  // No rules, no requests logged, no copies stored.
  void reset() { (void)command(R"({"op":"reset"})"); }
  // Waits (up to a minute) until more than `seen` TLS handshakes have failed; the count then.
  std::int64_t wait_tls_failures(std::int64_t seen);
  void put_copy(std::string_view token, std::string_view id, std::string_view body);
  // id -> stored body text.
  json::Value copies(std::string_view token);

  // The value of a request's header, "" when it has none.
  static std::string header(const json::Value& request, std::string_view name);

 private:
  static std::string with_op(std::string_view op, std::string_view rule);
  std::string read_line();

  std::filesystem::path folder_;
  int pid_ = -1;
  int to_service_ = -1;
  int from_service_ = -1;
  std::string pending_;
  std::uint16_t port_ = 0, untrusted_port_ = 0, wrong_name_port_ = 0;
};

}  // namespace web_service_test
