/*
 * Opens IPv4 loopback TCP listeners and connections and reports failures as results carrying
 * Winsock's codes. Win32Sockets keeps Winsock started for as long as it lives and hands out
 * Win32Listener and Win32Connection objects, each owning its descriptor through Socket, so it has
 * to outlive them. A read or an accept that finds nothing yet succeeds with an empty value, which
 * callers must tell apart from an error and from the end of a stream.
 */
#include "platform/win32/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/win32/handle.h"

namespace platform::win32 {
namespace {

// Reads the calling thread's last Winsock code, so it must run before another Winsock call,
// closesocket included, can replace that code.
Error socket_error() { return error_of(static_cast<DWORD>(::WSAGetLastError())); }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  return address;
}

Result<void> set_nonblocking(SOCKET socket, bool blocking) {
  // FIONBIO takes nonzero to mean non-blocking, hence the inversion.
  u_long on = blocking ? 0 : 1;
  if (::ioctlsocket(socket, FIONBIO, &on) != 0) return socket_error();
  return {};
}

// Sole owner of a descriptor. Copying is deleted because a second owner would close the same
// number again, possibly after Winsock had given it to another socket.
class Socket {
 public:
  explicit Socket(SOCKET socket) : socket_(socket) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

// With shared set, the family, type and protocol come from that structure, which
// WSADuplicateSocketW filled; otherwise this makes a fresh IPv4 TCP socket. Both return
// INVALID_SOCKET on failure, and the caller must take ownership of the result.
SOCKET new_socket(WSAPROTOCOL_INFOW* shared = nullptr) {
  if (shared) {
    return ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, shared, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  }
  return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

class Win32Connection final : public Connection {
 public:
  explicit Win32Connection(SOCKET socket) : socket_(socket) {}

  Result<void> set_blocking(bool blocking) override { return set_nonblocking(socket_.get(), blocking); }
  Result<void> set_read_timeout(std::chrono::milliseconds timeout) override { return set_timeout(SO_RCVTIMEO, timeout); }
  Result<void> set_write_timeout(std::chrono::milliseconds timeout) override {
    return set_timeout(SO_SNDTIMEO, timeout);
  }

  Result<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer) override {
    // recv takes an int length, so one call asks for at most 1 GiB; a larger buffer is just filled
    // in part.
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), 1u << 30));
    const int n = ::recv(socket_.get(), reinterpret_cast<char*>(buffer.data()), size, 0);
    if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
    const int code = ::WSAGetLastError();
    // An empty optional means no data yet, on a non-blocking socket or after the read timeout. The
    // end of the stream is different: recv returns 0 there and the caller gets an optional holding
    // 0.
    if (code == WSAEWOULDBLOCK || code == WSAETIMEDOUT) return std::optional<std::size_t>();
    return error_of(static_cast<DWORD>(code));
  }

  Result<void> write_all(std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const int size = static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      const int n = ::send(socket_.get(), reinterpret_cast<const char*>(bytes.data() + done), size, 0);
      if (n < 0) {
        const int code = ::WSAGetLastError();
        // A full send buffer on a non-blocking socket ends the write as a timeout instead of
        // retrying. Bytes sent by earlier rounds stay sent, and the error does not tell how many.
        return error_of(static_cast<DWORD>(code == WSAEWOULDBLOCK ? WSAETIMEDOUT : code));
      }
      // send may take only part of the bytes; with 10 to write and 4 accepted, the next round
      // starts at offset 4 with 6 left.
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  Result<void> shutdown(ShutdownSide side) override {
    if (::shutdown(socket_.get(), side == ShutdownSide::send ? SD_SEND : SD_BOTH) != 0) return socket_error();
    return {};
  }

  Result<std::unique_ptr<Connection>> duplicate() override {
    WSAPROTOCOL_INFOW info{};
    // The duplicate is a second descriptor for the same underlying socket, so the connection stays
    // open until both are closed, while a shutdown through either one affects both.
    if (::WSADuplicateSocketW(socket_.get(), ::GetCurrentProcessId(), &info) != 0) return socket_error();
    const SOCKET copy = new_socket(&info);
    if (copy == INVALID_SOCKET) return socket_error();
    return std::unique_ptr<Connection>(std::make_unique<Win32Connection>(copy));
  }

 private:
  Result<void> set_timeout(int option, std::chrono::milliseconds timeout) {
    // Negative durations become 0, which Winsock reads as no timeout at all: -5 ms waits without
    // limit, just as 0 does.
    const DWORD value = static_cast<DWORD>(std::max<std::int64_t>(timeout.count(), 0));
    if (::setsockopt(socket_.get(), SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value) != 0) {
      return socket_error();
    }
    return {};
  }

  Socket socket_;
};

class Win32Listener final : public Listener {
 public:
  explicit Win32Listener(SOCKET socket) : socket_(socket) {}

  Result<void> set_blocking(bool blocking) override { return set_nonblocking(socket_.get(), blocking); }

  Result<std::uint16_t> port() override {
    sockaddr_in address{};
    int length = sizeof address;
    // Asks the system for the bound port, which is how a listener opened on port 0 learns the one
    // it was assigned.
    if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return socket_error();
    return static_cast<std::uint16_t>(::ntohs(address.sin_port));
  }

  Result<std::unique_ptr<Connection>> accept() override {
    const SOCKET accepted = ::accept(socket_.get(), nullptr, nullptr);
    if (accepted == INVALID_SOCKET) {
      // No connection is waiting: the result is a success holding a null pointer, so callers must
      // check the pointer too.
      if (::WSAGetLastError() == WSAEWOULDBLOCK) return std::unique_ptr<Connection>();
      return socket_error();
    }
    // an accepted socket takes the listener's attributes, non-blocking included
    u_long blocking = 0;
    ::ioctlsocket(accepted, FIONBIO, &blocking);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
    return std::unique_ptr<Connection>(std::make_unique<Win32Connection>(accepted));
  }

 private:
  Socket socket_;
};

}  // namespace

Win32Sockets::Win32Sockets() {
  WSADATA data{};
  started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

Win32Sockets::~Win32Sockets() {
  // WSACleanup must be paired with a successful WSAStartup only.
  if (started_) ::WSACleanup();
}

Result<std::unique_ptr<Listener>> Win32Sockets::listen_loopback(std::uint16_t port) {
  const SOCKET socket = new_socket();
  if (socket == INVALID_SOCKET) return socket_error();
  // Ownership is taken before bind and listen, so an early return closes the socket. The error
  // value is built before that destructor runs and keeps the code of the failed call.
  auto listener = std::make_unique<Win32Listener>(socket);
  // Without it another program could bind the same port over this one's.
  BOOL exclusive = TRUE;
  ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  const sockaddr_in address = loopback(port);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(socket, 8) != 0) {
    return socket_error();
  }
  return std::unique_ptr<Listener>(std::move(listener));
}

Result<std::unique_ptr<Connection>> Win32Sockets::connect_loopback(std::uint16_t port) {
  const SOCKET socket = new_socket();
  if (socket == INVALID_SOCKET) return socket_error();
  auto connection = std::make_unique<Win32Connection>(socket);
  const sockaddr_in address = loopback(port);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return socket_error();
  return std::unique_ptr<Connection>(std::move(connection));
}

}  // namespace platform::win32
