#pragma once
// Loopback TCP sockets (Winsock: socket, bind to 127.0.0.1, listen, accept, connect, ioctlsocket
// FIONBIO, SO_RCVTIMEO / SO_SNDTIMEO, WSADuplicateSocket, shutdown, closesocket).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/error.h"

namespace platform {

enum class ShutdownSide { send, both };

// One handle of a connected socket. Handles made by duplicate() share the connection: closing
// one leaves the others working.
class Connection {
 public:
  virtual ~Connection() = default;  // closes this handle
  virtual Result<void> set_blocking(bool blocking) = 0;
  // 0 waits for ever.
  virtual Result<void> set_read_timeout(std::chrono::milliseconds timeout) = 0;
  virtual Result<void> set_write_timeout(std::chrono::milliseconds timeout) = 0;
  // Bytes read, 0 at the end of the stream; nothing when the read time-out passed or, without
  // blocking, when no byte was there.
  virtual Result<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer) = 0;
  // Every byte or an error (a write time-out included).
  virtual Result<void> write_all(std::span<const std::uint8_t> bytes) = 0;
  Result<void> write_all(std::string_view text) {
    return write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  virtual Result<void> shutdown(ShutdownSide side) = 0;
  virtual Result<std::unique_ptr<Connection>> duplicate() = 0;
};

class Listener {
 public:
  virtual ~Listener() = default;  // closes; connections not yet accepted are refused
  virtual Result<void> set_blocking(bool blocking) = 0;
  virtual Result<std::uint16_t> port() = 0;
  // The next pending connection; without blocking, nothing when none is pending.
  virtual Result<std::unique_ptr<Connection>> accept() = 0;
};

class Sockets {
 public:
  virtual ~Sockets() = default;
  // A listener on 127.0.0.1; port 0 lets the system choose.
  virtual Result<std::unique_ptr<Listener>> listen_loopback(std::uint16_t port) = 0;
  // One connection to 127.0.0.1, blocking.
  virtual Result<std::unique_ptr<Connection>> connect_loopback(std::uint16_t port) = 0;
};

}  // namespace platform
