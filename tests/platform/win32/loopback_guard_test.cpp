// The loopback guard that every wine run has preloaded (scripts/loopback_only.c), seen from a
// Windows program: a name of the name table in PYLARIX_PLATFORM_STATE (which the suite's ctest
// entry sets before wine starts) resolves to a loopback address of its own, and a connection
// there on the listed port reaches the listed loopback port; another port of it is not redirected,
// and a name the table does not list is not found, never looked up.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

struct Winsock {
  Winsock() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { ::WSACleanup(); }
};

// The IPv4 address a name resolves to, or the lookup's error.
struct Resolved {
  std::optional<sockaddr_in> address;
  int error = 0;
};

Resolved resolve(const wchar_t* name) {
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  Resolved resolved;
  if (const int error = ::GetAddrInfoW(name, L"443", &hints, &found); error != 0) {
    resolved.error = error;
    return resolved;
  }
  for (const ADDRINFOW* each = found; each; each = each->ai_next) {
    if (each->ai_family == AF_INET) {
      resolved.address = *reinterpret_cast<const sockaddr_in*>(each->ai_addr);
      break;
    }
  }
  ::FreeAddrInfoW(found);
  return resolved;
}

// 0 when the connection is made, else the socket error.
int connect_to(sockaddr_in address, std::uint16_t port) {
  address.sin_port = htons(port);
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const int result = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = result == 0 ? 0 : ::WSAGetLastError();
  ::closesocket(socket);
  return error;
}

TEST(LoopbackGuard, ANameOfTheTableReachesItsLoopbackPortAndNoOtherNameIsLookedUp) {
  const char* state = std::getenv("PYLARIX_PLATFORM_STATE");
  ASSERT_NE(state, nullptr) << "run the suite through ctest, which names the guard's state folder";
  const std::filesystem::path folder(state);
  std::filesystem::create_directories(folder);
  Winsock winsock;

  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&bound), sizeof bound), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  int size = sizeof bound;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
  const std::uint16_t port = ntohs(bound.sin_port);
  std::ofstream(folder / "network-names", std::ios::binary | std::ios::trunc)
      << "other.pylarix.test\t443\t127.0.0.1\t1\n"
      << "updates.pylarix.test\t443\t127.0.0.1\t" << port << "\n";

  const Resolved listed = resolve(L"Updates.Pylarix.Test");
  ASSERT_TRUE(listed.address.has_value()) << listed.error;
  const std::uint32_t ip = ntohl(listed.address->sin_addr.s_addr);
  EXPECT_EQ(ip >> 24, 127u);
  EXPECT_EQ(connect_to(*listed.address, 443), 0);
  const SOCKET accepted = ::accept(listener, nullptr, nullptr);
  EXPECT_NE(accepted, INVALID_SOCKET);
  ::closesocket(accepted);
  // only the listed port is sent on: nothing listens on the name's own address
  EXPECT_EQ(connect_to(*listed.address, 444), WSAECONNREFUSED);

  // another name of the table has an address of its own
  const Resolved other = resolve(L"other.pylarix.test");
  ASSERT_TRUE(other.address.has_value()) << other.error;
  EXPECT_NE(other.address->sin_addr.s_addr, listed.address->sin_addr.s_addr);

  for (const wchar_t* name : {L"unlisted.pylarix.test", L"updates.pylarix.test.example", L"pylarix.test"}) {
    const Resolved unlisted = resolve(name);
    EXPECT_FALSE(unlisted.address.has_value());
    EXPECT_EQ(unlisted.error, WSAHOST_NOT_FOUND);
  }
  ::closesocket(listener);
  std::filesystem::remove(folder / "network-names");
}

}  // namespace
