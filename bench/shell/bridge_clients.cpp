// Many clients on two WebSocket servers at once: the program's channel and an echo server, each
// client sending one small frame and waiting for the answer before the next. Rounds of a fixed
// length take turns between the two servers (the order turns every round), so a change in the
// machine's load moves both; each round prints its calls per second, and for the program's rounds
// the busiest thread's share of a core (the transport's, under this load) and the main thread's.
//
//   bridge_clients PROGRAM_PID PROGRAM_PORT PROGRAM_PATH ECHO_PORT ECHO_PATH FRAME CLIENTS ROUNDS MS
//
// Plain blocking sockets and hand-made frames, so the clients cost the same for both servers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

bool read_exact(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

int open_channel(std::uint16_t port, const std::string& path) {
  int fd = connect_to(port);
  std::string host = "127.0.0.1:" + std::to_string(port);
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  if (!write_all(fd, request.data(), request.size())) std::exit(1);
  std::string answer;
  char c;
  while (answer.size() < 4 || answer.compare(answer.size() - 4, 4, "\r\n\r\n") != 0) {
    if (!read_exact(fd, &c, 1)) std::exit(1);
    answer += c;
  }
  if (answer.rfind("HTTP/1.1 101", 0) != 0) {
    std::fprintf(stderr, "refused: %s\n", answer.c_str());
    std::exit(1);
  }
  return fd;
}

// A masked text frame (the mask is zero, so the payload stands as it is).
std::string client_frame(const std::string& text) {
  std::string frame;
  frame += char(0x81);
  if (text.size() < 126) {
    frame += char(0x80 | text.size());
  } else {
    frame += char(0x80 | 126);
    frame += char(text.size() >> 8);
    frame += char(text.size() & 0xff);
  }
  frame.append(4, '\0');
  return frame + text;
}

// One message's payload, skipping control frames; false when the socket ended.
bool read_message(int fd, std::string& payload) {
  while (true) {
    unsigned char head[2];
    if (!read_exact(fd, reinterpret_cast<char*>(head), 2)) return false;
    std::uint64_t length = head[1] & 0x7f;
    if (length == 126) {
      unsigned char ext[2];
      if (!read_exact(fd, reinterpret_cast<char*>(ext), 2)) return false;
      length = (std::uint64_t(ext[0]) << 8) | ext[1];
    } else if (length == 127) {
      unsigned char ext[8];
      if (!read_exact(fd, reinterpret_cast<char*>(ext), 8)) return false;
      length = 0;
      for (unsigned char b : ext) length = (length << 8) | b;
    }
    payload.resize(length);
    if (length && !read_exact(fd, payload.data(), length)) return false;
    if ((head[0] & 0x08) == 0) return true;
  }
}

// utime + stime of each thread of a process, in clock ticks.
std::map<int, long> thread_ticks(int pid) {
  std::map<int, long> ticks;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::atol(field.c_str());
      if (i == 15) stime = std::atol(field.c_str());
    }
    ticks[std::atoi(entry.path().filename().c_str())] = utime + stime;
  }
  return ticks;
}

struct Server {
  std::uint16_t port;
  std::string path;
  std::vector<int> sockets;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 10) {
    std::fprintf(stderr, "usage: %s PROGRAM_PID PROGRAM_PORT PROGRAM_PATH ECHO_PORT ECHO_PATH FRAME CLIENTS ROUNDS MS\n", argv[0]);
    return 2;
  }
  int pid = std::atoi(argv[1]);
  Server servers[2] = {{std::uint16_t(std::atoi(argv[2])), argv[3], {}}, {std::uint16_t(std::atoi(argv[4])), argv[5], {}}};
  const std::string frame = client_frame(argv[6]);
  const int clients = std::atoi(argv[7]);
  const int rounds = std::atoi(argv[8]);
  const auto length = std::chrono::milliseconds(std::atoi(argv[9]));
  for (Server& server : servers) {
    for (int i = 0; i < clients; ++i) server.sockets.push_back(open_channel(server.port, server.path));
  }
  const long tick = ::sysconf(_SC_CLK_TCK);

  // A round: every client calls until the round's end; each counts its answered calls.
  auto round = [&](Server& server) {
    std::atomic<bool> go{false}, done{false};
    std::vector<long> counts(server.sockets.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < server.sockets.size(); ++i) {
      threads.emplace_back([&, i] {
        int fd = server.sockets[i];
        std::string payload;
        while (!go.load()) std::this_thread::yield();
        long n = 0;
        while (!done.load(std::memory_order_relaxed)) {
          if (!write_all(fd, frame.data(), frame.size()) || !read_message(fd, payload)) {
            std::fprintf(stderr, "a channel ended\n");
            std::exit(1);
          }
          ++n;
        }
        counts[i] = n;
      });
    }
    auto before = thread_ticks(pid);
    auto start = std::chrono::steady_clock::now();
    go = true;
    std::this_thread::sleep_for(length);
    done = true;
    for (auto& t : threads) t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto after = thread_ticks(pid);
    long calls = 0;
    for (long n : counts) calls += n;
    long busiest = 0;
    for (auto& [tid, t] : after) busiest = std::max(busiest, t - before[tid]);
    long main_thread = after[pid] - before[pid];
    struct { double rate, busiest, main; } out{calls / seconds, 100.0 * busiest / tick / seconds,
                                               100.0 * main_thread / tick / seconds};
    return out;
  };

  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      int which = (r + k) % 2;
      auto figures = round(servers[which]);
      if (which == 0) {
        std::printf("round %d program %.0f calls/s busiest thread %.0f %% main thread %.0f %%\n", r + 1, figures.rate,
                    figures.busiest, figures.main);
      } else {
        std::printf("round %d echo %.0f calls/s\n", r + 1, figures.rate);
      }
      std::fflush(stdout);
    }
  }
  for (Server& server : servers) {
    for (int fd : server.sockets) ::close(fd);
  }
  return 0;
}
