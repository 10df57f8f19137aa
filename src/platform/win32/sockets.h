#pragma once
// Loopback TCP over Winsock. Sockets are made without handle inheritance, so a child process
// never keeps the program's port or a connection alive. Errors carry Winsock's codes.

#include "platform/sockets.h"

namespace platform::win32 {

class Win32Sockets final : public Sockets {
 public:
  Win32Sockets();  // WSAStartup
  ~Win32Sockets() override;
  Win32Sockets(const Win32Sockets&) = delete;
  Win32Sockets& operator=(const Win32Sockets&) = delete;

  Result<std::unique_ptr<Listener>> listen_loopback(std::uint16_t port) override;
  Result<std::unique_ptr<Connection>> connect_loopback(std::uint16_t port) override;

 private:
  bool started_ = false;
};

}  // namespace platform::win32
