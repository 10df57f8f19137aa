// The floor the bridge is measured against: a trivial WebSocket echo server on 127.0.0.1, one
// thread, one epoll loop, frames read and written by hand, every message answered with its own
// payload in one write; any other request gets a blank page for a browser to open the socket from.
// Prints "echo server on <port>" once listening and runs until killed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>

namespace {

struct Connection {
  // Bytes received but not yet used. TCP may split a request or frame anywhere, so an unfinished
  // one waits here for the next read.
  std::string in;
  bool open = false;  // past the upgrade
};

// The handshake answer of RFC 6455: the client's key joined to the protocol's fixed GUID, hashed
// with SHA-1 and base64 encoded. The 20-byte digest becomes 28 characters and a terminator, well
// within out.
std::string accept_key(const std::string& key) {
  std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), std::size_t(n));
}

// Value of the named header, compared without regard to case, or empty when absent. The search
// starts after the first line break, so the request line is never taken for a header.
std::string header(const std::string& request, const char* name) {
  std::size_t at = 0;
  while ((at = request.find("\r\n", at)) != std::string::npos) {
    at += 2;
    std::size_t colon = request.find(':', at);
    if (colon == std::string::npos) break;
    if (colon - at == std::strlen(name) && ::strncasecmp(request.data() + at, name, colon - at) == 0) {
      std::size_t start = request.find_first_not_of(' ', colon + 1);
      return request.substr(start, request.find("\r\n", start) - start);
    }
  }
  return {};
}

// send may accept only part of the data, hence the loop. The sockets are blocking, so a slow
// reader holds up the single thread here. MSG_NOSIGNAL turns a vanished peer into an error return
// instead of a SIGPIPE that would end the server.
void send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return;
    data += n;
    size -= std::size_t(n);
  }
}

// false: the connection ends
bool serve(int fd, Connection& c) {
  if (!c.open) {
    std::size_t end = c.in.find("\r\n\r\n");
    if (end == std::string::npos) return true;
    // The last header keeps its line break, which header() needs to find the end of the value.
    // Anything after the blank line stays in the buffer for the frame loop.
    std::string request = c.in.substr(0, end + 2);
    c.in.erase(0, end + 4);
    std::string key = header(request, "Sec-WebSocket-Key");
    if (key.empty()) {
      std::string page = "<!doctype html><title>echo</title>";
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                           std::to_string(page.size()) + "\r\n\r\n" + page;
      send_all(fd, answer.data(), answer.size());
      // The connection stays open and not upgraded, so its next request is read as HTTP again.
      return true;
    }
    std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " + accept_key(key) + "\r\n\r\n";
    send_all(fd, answer.data(), answer.size());
    c.open = true;
  }
  std::size_t at = 0;
  std::string out;
  // Takes every whole frame in the buffer. A break leaves at on the start of an unfinished frame,
  // which is then kept for the next call.
  while (c.in.size() - at >= 2) {
    const auto* p = reinterpret_cast<const unsigned char*>(c.in.data() + at);
    unsigned opcode = p[0] & 0x0f;
    std::uint64_t length = p[1] & 0x7f;
    std::size_t head = 2;
    if (length == 126) {
      if (c.in.size() - at < 4) break;
      length = (std::uint64_t(p[2]) << 8) | p[3];
      head = 4;
    } else if (length == 127) {
      if (c.in.size() - at < 10) break;
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
      head = 10;
    }
    bool masked = p[1] & 0x80;
    // A masked frame with 5 bytes of payload takes 2 + 4 + 5 = 11 bytes; one with 200 takes 4 + 4
    // + 200 = 208.
    std::size_t total = head + (masked ? 4 : 0) + length;
    if (c.in.size() - at < total) break;
    if (opcode == 0x8) return false;
    if (opcode == 0x1 || opcode == 0x2) {
      out += char(0x80 | opcode);
      // The shortest length form is used, with the mask bit clear as the protocol demands of a
      // server: 125 is one byte, 200 becomes 126, 0, 200, and 65536 needs 127 and eight bytes.
      if (length < 126) {
        out += char(length);
      } else if (length < 65536) {
        out += char(126);
        out += char(length >> 8);
        out += char(length & 0xff);
      } else {
        out += char(127);
        for (int i = 7; i >= 0; --i) out += char((length >> (8 * i)) & 0xff);
      }
      const unsigned char* mask = p + head;
      const unsigned char* payload = p + head + (masked ? 4 : 0);
      for (std::uint64_t i = 0; i < length; ++i) out += char(masked ? payload[i] ^ mask[i & 3] : payload[i]);
    }
    at += total;
  }
  // Erased once after the loop, because p points into this buffer while frames are parsed.
  c.in.erase(0, at);
  if (!out.empty()) send_all(fd, out.data(), out.size());
  return true;
}

}  // namespace

int main() {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // No port was set, so the system picks a free one and getsockname reads it back for the line
  // printed below.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 512) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("echo server");
    return 1;
  }
  std::printf("echo server on %u\n", unsigned(ntohs(address.sin_port)));
  // The loop below never returns, so without the flush a reader on a pipe could wait forever for
  // the port.
  std::fflush(stdout);
  int poll = ::epoll_create1(0);
  // Level-triggered: a socket with more than one buffer of data, or a listener with more clients
  // waiting, is reported again by the next wait.
  epoll_event event{EPOLLIN, {.fd = listener}};
  ::epoll_ctl(poll, EPOLL_CTL_ADD, listener, &event);
  std::map<int, Connection> connections;
  epoll_event ready[64];
  char buffer[65536];
  while (true) {
    int n = ::epoll_wait(poll, ready, 64, -1);
    for (int i = 0; i < n; ++i) {
      int fd = ready[i].data.fd;
      if (fd == listener) {
        int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        epoll_event e{EPOLLIN, {.fd = client}};
        ::epoll_ctl(poll, EPOLL_CTL_ADD, client, &e);
        connections[client];
        continue;
      }
      ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      Connection& c = connections[fd];
      if (got > 0) c.in.append(buffer, std::size_t(got));
      if (got <= 0 || !serve(fd, c)) {
        ::epoll_ctl(poll, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        // The system may give the same descriptor number to a later client, which must not inherit
        // the old bytes or the upgraded state.
        connections.erase(fd);
      }
    }
  }
}
