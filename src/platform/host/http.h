#pragma once
// HTTP over libcurl with OpenSSL, inside the simulated platform's network:
// - the certificate store: the system's trusted roots and, beside them, the roots put into
//   "network/roots" of the state folder (Windows' root store, to which a test adds its own CA);
// - the name table "network-names": host and port -> loopback address and port. The request keeps
//   its URL, its Host header, the TLS server name and the certificate check; only the connection
//   goes to the listed address. The table is the whole name service, and a state without one has
//   an empty table: besides "localhost" and 127.0.0.0/8 only its names are reached, any other
//   name (a redirect's too) fails as unresolvable, and nothing is ever asked of the system's
//   resolver. An entry that leads beyond loopback counts as none.
// No proxy from the environment is used, and only http and https are spoken. The exchanges run on
// libcurl's multi interface, driven by one network thread of the facility's own, started with the
// first exchange and joined when the facility goes.
//
// Fault name: "http.client" (the client cannot be made; the code is ignored).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/state_folder.h"
#include "platform/http.h"

namespace platform::host {

class HostHttp final : public Http {
 public:
  explicit HostHttp(StateFolder folder);
  ~HostHttp() override;  // cancels what is in flight, then joins the network thread
  HostHttp(const HostHttp&) = delete;
  HostHttp& operator=(const HostHttp&) = delete;

  void start(HttpRequest request, HttpReceiver& receiver, HttpDone done) override;
  void cancel_all() override;
  std::optional<UrlParts> parse_url(std::string_view text) override;

 private:
  struct Network;
  StateFolder folder_;
  std::unique_ptr<Network> network_;
};

// Test scripting. Adds a PEM root certificate to the store; maps host:port to address:port.
void trust_root_certificate(const StateFolder& folder, std::string_view pem);
void map_host_name(const StateFolder& folder, std::string_view host, std::uint16_t port, std::string_view address,
                   std::uint16_t target_port);

}  // namespace platform::host
