#include <gtest/gtest.h>

#include "child.h"
#include "platform/win32/sockets.h"

namespace platform::win32 {
namespace {

using namespace std::chrono_literals;

std::string read_some(Connection& connection) {
  std::uint8_t buffer[64];
  auto got = connection.read(buffer);
  if (!got.ok() || !*got) return "<none>";
  return std::string(reinterpret_cast<char*>(buffer), **got);
}

struct Pair {
  std::unique_ptr<Listener> listener;
  std::unique_ptr<Connection> client;
  std::unique_ptr<Connection> server;
};

Pair connected(Win32Sockets& sockets) {
  Pair pair;
  auto listener = sockets.listen_loopback(0);
  EXPECT_TRUE(listener.ok()) << listener.error().message;
  pair.listener = std::move(*listener);
  auto client = sockets.connect_loopback(*pair.listener->port());
  EXPECT_TRUE(client.ok()) << client.error().message;
  pair.client = std::move(*client);
  auto server = pair.listener->accept();
  EXPECT_TRUE(server.ok() && *server);
  pair.server = std::move(*server);
  return pair;
}

TEST(Win32Sockets, BytesTravelBothWaysAndShutdownEndsTheStream) {
  Win32Sockets sockets;
  Pair pair = connected(sockets);
  ASSERT_TRUE(pair.client->write_all(std::string_view("ping")).ok());
  EXPECT_EQ(read_some(*pair.server), "ping");
  ASSERT_TRUE(pair.server->write_all(std::string_view("pong")).ok());
  ASSERT_TRUE(pair.server->shutdown(ShutdownSide::send).ok());
  EXPECT_EQ(read_some(*pair.client), "pong");
  std::uint8_t buffer[4];
  auto end = pair.client->read(buffer);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, std::optional<std::size_t>(0));
}

TEST(Win32Sockets, TimeOutsAndNonBlockingReadsGiveNothing) {
  Win32Sockets sockets;
  Pair pair = connected(sockets);
  ASSERT_TRUE(pair.server->set_read_timeout(50ms).ok());
  std::uint8_t buffer[4];
  auto timed_out = pair.server->read(buffer);
  ASSERT_TRUE(timed_out.ok()) << timed_out.error().message;
  EXPECT_EQ(*timed_out, std::nullopt);

  ASSERT_TRUE(pair.listener->set_blocking(false).ok());
  auto none = pair.listener->accept();
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, nullptr);
  ASSERT_TRUE(pair.client->set_blocking(false).ok());
  auto nothing = pair.client->read(buffer);
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(*nothing, std::nullopt);
}

TEST(Win32Sockets, DuplicateKeepsTheConnectionWhenTheFirstHandleCloses) {
  Win32Sockets sockets;
  Pair pair = connected(sockets);
  auto copy = pair.server->duplicate();
  ASSERT_TRUE(copy.ok()) << copy.error().message;
  pair.server.reset();
  ASSERT_TRUE(pair.client->write_all(std::string_view("still")).ok());
  EXPECT_EQ(read_some(**copy), "still");
}

TEST(Win32Sockets, ATakenPortAndAClosedOneAreRefused) {
  Win32Sockets sockets;
  auto first = sockets.listen_loopback(0);
  ASSERT_TRUE(first.ok());
  const std::uint16_t port = *(*first)->port();
  auto second = sockets.listen_loopback(port);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code, 10048);
  first->reset();
  auto refused = sockets.connect_loopback(port);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "No connection could be made because the target machine actively refused it. (os error 10061)");
}

TEST(Win32Sockets, AChildStartedMeanwhileDoesNotKeepThePort) {
  Win32Sockets sockets;
  auto listener = sockets.listen_loopback(0);
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = *(*listener)->port();
  platform_test::Child child("hold-event", "Local\\PylarixPortChild");  // inherits what may be inherited
  ASSERT_EQ(child.hear(), "created");
  listener->reset();
  auto again = sockets.listen_loopback(port);
  EXPECT_TRUE(again.ok()) << again.error().message;
}

}  // namespace
}  // namespace platform::win32
