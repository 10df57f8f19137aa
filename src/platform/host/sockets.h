#pragma once
// Real loopback sockets of this machine; errors carry errno and strerror's text. Every socket is
// bound or connected to 127.0.0.1 only. Fault names (errno codes): "socket.listen",
// "socket.connect", "socket.timeout" (setting a time-out), "socket.duplicate".

#include "platform/host/state_folder.h"
#include "platform/sockets.h"

namespace platform::host {

class HostSockets final : public Sockets {
 public:
  explicit HostSockets(StateFolder folder) : folder_(std::move(folder)) {}
  Result<std::unique_ptr<Listener>> listen_loopback(std::uint16_t port) override;
  Result<std::unique_ptr<Connection>> connect_loopback(std::uint16_t port) override;

 private:
  StateFolder folder_;
};

}  // namespace platform::host
