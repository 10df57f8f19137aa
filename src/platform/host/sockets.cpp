/*
 * Implements listeners and stream connections over IPv4 loopback sockets. HostSockets opens a
 * descriptor and hands it at once to a HostListener or HostConnection, whose Socket member closes
 * it; accept and duplicate make further connections the same way. Failed system calls come back as
 * posix_error results, but "nothing yet" in read and accept is a success with an empty value. The
 * state folder travels along so that connections can consult scripted faults too.
 */
#include "platform/host/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform::host {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Reads the flags first so that only O_NONBLOCK changes: true clears it, false sets it.
Result<void> set_nonblocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return posix_error(errno);
  const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  if (::fcntl(fd, F_SETFL, wanted) != 0) return posix_error(errno);
  return {};
}

// Sole owner of a descriptor; a copy would close the same number twice, perhaps after another file
// had reused it.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

class HostConnection final : public Connection {
 public:
  HostConnection(StateFolder folder, int fd) : folder_(std::move(folder)), socket_(fd) {}

  Result<void> set_blocking(bool blocking) override { return set_nonblocking(socket_.get(), blocking); }
  Result<void> set_read_timeout(std::chrono::milliseconds timeout) override { return set_timeout(SO_RCVTIMEO, timeout); }
  Result<void> set_write_timeout(std::chrono::milliseconds timeout) override { return set_timeout(SO_SNDTIMEO, timeout); }

  // Success has three forms: a positive count, 0 when the peer has finished sending (or the buffer
  // is empty), and an empty optional when no data came because the socket is non-blocking or the
  // read time-out ran out.
  Result<std::optional<std::size_t>> read(std::span<std::uint8_t> buffer) override {
    while (true) {
      const ssize_t n = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
      if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
      return posix_error(errno);
    }
  }

  // send may take only part of the data, so the loop resumes at done: if 4 of 10 bytes went out,
  // the next send starts at offset 4 with 6 left. After an error the caller does not learn how
  // many bytes were sent.
  Result<void> write_all(std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
      // SIGPIPE, which by default ends the process.
      const ssize_t n = ::send(socket_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      // An expired send time-out shows up as EAGAIN and is reported as ETIMEDOUT; so is a full
      // send buffer on a non-blocking socket.
      if (n < 0) return posix_error(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno);
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  Result<void> shutdown(ShutdownSide side) override {
    if (::shutdown(socket_.get(), side == ShutdownSide::send ? SHUT_WR : SHUT_RDWR) != 0) return posix_error(errno);
    return {};
  }

  Result<std::unique_ptr<Connection>> duplicate() override {
    if (auto code = folder_.take_fault("socket.duplicate")) return posix_error(*code);
    // The new descriptor is closed separately but refers to the same socket, so blocking mode,
    // time-outs and shutdown affect both connections.
    const int fd = ::fcntl(socket_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return posix_error(errno);
    return std::unique_ptr<Connection>(std::make_unique<HostConnection>(folder_, fd));
  }

 private:
  // Splits milliseconds for timeval: 1500 ms becomes 1 s and 500000 microseconds. Zero tells the
  // kernel to wait without limit.
  Result<void> set_timeout(int option, std::chrono::milliseconds timeout) {
    if (auto code = folder_.take_fault("socket.timeout")) return posix_error(*code);
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    if (::setsockopt(socket_.get(), SOL_SOCKET, option, &value, sizeof value) != 0) return posix_error(errno);
    return {};
  }

  StateFolder folder_;
  Socket socket_;
};

class HostListener final : public Listener {
 public:
  HostListener(StateFolder folder, int fd) : folder_(std::move(folder)), socket_(fd) {}

  Result<void> set_blocking(bool blocking) override { return set_nonblocking(socket_.get(), blocking); }

  Result<std::uint16_t> port() override {
    // After listening on port 0 this gives the port the kernel picked.
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return posix_error(errno);
    return static_cast<std::uint16_t>(ntohs(address.sin_port));
  }

  Result<std::unique_ptr<Connection>> accept() override {
    while (true) {
      const int fd = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) return std::unique_ptr<Connection>(std::make_unique<HostConnection>(folder_, fd));
      if (errno == EINTR) continue;
      // A null pointer in a successful result means that no connection is waiting.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unique_ptr<Connection>();
      return posix_error(errno);
    }
  }

 private:
  StateFolder folder_;
  Socket socket_;
};

}  // namespace

Result<std::unique_ptr<Listener>> HostSockets::listen_loopback(std::uint16_t port) {
  if (auto code = folder_.take_fault("socket.listen")) return posix_error(*code);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return posix_error(errno);
  // Owning the descriptor before bind means an early return closes it. The error is built before
  // the listener is destroyed, so that close cannot alter the errno reported.
  auto listener = std::make_unique<HostListener>(folder_, fd);
  const sockaddr_in address = loopback(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    return posix_error(errno);
  }
  return std::unique_ptr<Listener>(std::move(listener));
}

Result<std::unique_ptr<Connection>> HostSockets::connect_loopback(std::uint16_t port) {
  if (auto code = folder_.take_fault("socket.connect")) return posix_error(*code);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return posix_error(errno);
  auto connection = std::make_unique<HostConnection>(folder_, fd);
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return posix_error(errno);
  return std::unique_ptr<Connection>(std::move(connection));
}

}  // namespace platform::host
