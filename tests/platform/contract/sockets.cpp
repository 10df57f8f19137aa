// Loopback TCP sockets: bytes both ways, time-outs, non-blocking calls, duplicated handles and
// the refusals of a taken or closed port.
#include "platform/contract/backend.h"

namespace platform_contract {
namespace {

using namespace std::chrono_literals;
using platform::Connection;
using platform::Listener;
using platform::ShutdownSide;

std::string read_some(Connection& connection) {
  std::uint8_t buffer[64];
  auto got = connection.read(buffer);
  if (!got.ok() || !*got) return "<none>";
  return std::string(reinterpret_cast<char*>(buffer), **got);
}

// The two ends of one connection and the listener that joined them. The server end is filled in
// last, so a test that finds it set knows the other two are set as well.
struct Pair {
  std::unique_ptr<Listener> listener;
  std::unique_ptr<Connection> client;
  std::unique_ptr<Connection> server;
};

class SocketsContract : public Contract {
 protected:
  platform::Sockets& sockets() { return system().sockets; }

  // Port 0 lets the system pick a free port, which the listener then reports. Connecting before
  // accepting works on one thread because the system completes a loopback connection while it
  // waits in the listener's queue. The checks are EXPECT because GoogleTest's ASSERT needs a
  // function returning void; a failed step hands back a partly filled pair.
  Pair connected() {
    Pair pair;
    auto listener = sockets().listen_loopback(0);
    EXPECT_TRUE(listener.ok()) << listener.error().message;
    if (!listener.ok()) return pair;
    pair.listener = std::move(*listener);
    auto client = sockets().connect_loopback(*pair.listener->port());
    EXPECT_TRUE(client.ok()) << client.error().message;
    if (!client.ok()) return pair;
    pair.client = std::move(*client);
    auto server = pair.listener->accept();
    EXPECT_TRUE(server.ok() && *server);
    if (server.ok()) pair.server = std::move(*server);
    return pair;
  }
};

TEST_F(SocketsContract, BytesTravelBothWaysAndShutdownEndsTheStream) {
  Pair pair = connected();
  ASSERT_TRUE(pair.server);
  ASSERT_TRUE(pair.client->write_all(std::string_view("ping")).ok());
  EXPECT_EQ(read_some(*pair.server), "ping");
  ASSERT_TRUE(pair.server->write_all(std::string_view("pong")).ok());
  // Closing the sending side after the write lets the client read "pong" first and then the end.
  ASSERT_TRUE(pair.server->shutdown(ShutdownSide::send).ok());
  EXPECT_EQ(read_some(*pair.client), "pong");
  std::uint8_t buffer[4];
  auto end = pair.client->read(buffer);
  ASSERT_TRUE(end.ok());
  // The end of the stream is a count of zero, distinct from nullopt, which means no data yet.
  EXPECT_EQ(*end, std::optional<std::size_t>(0));
}

TEST_F(SocketsContract, TimeOutsAndNonBlockingReadsGiveNothing) {
  Pair pair = connected();
  ASSERT_TRUE(pair.server);
  ASSERT_TRUE(pair.server->set_read_timeout(50ms).ok());
  std::uint8_t buffer[4];
  auto timed_out = pair.server->read(buffer);
  ASSERT_TRUE(timed_out.ok()) << timed_out.error().message;
  // Running out of time is a successful result without a value, not an error.
  EXPECT_EQ(*timed_out, std::nullopt);

  // The one pending connection was already accepted, so a blocking accept would hang here.
  ASSERT_TRUE(pair.listener->set_blocking(false).ok());
  auto none = pair.listener->accept();
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, nullptr);
  ASSERT_TRUE(pair.client->set_blocking(false).ok());
  auto nothing = pair.client->read(buffer);
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(*nothing, std::nullopt);
}

TEST_F(SocketsContract, DuplicateKeepsTheConnectionWhenTheFirstHandleCloses) {
  Pair pair = connected();
  ASSERT_TRUE(pair.server);
  auto copy = pair.server->duplicate();
  ASSERT_TRUE(copy.ok()) << copy.error().message;
  // From here on the duplicate alone keeps the server end open.
  pair.server.reset();
  ASSERT_TRUE(pair.client->write_all(std::string_view("still")).ok());
  EXPECT_EQ(read_some(**copy), "still");
}

TEST_F(SocketsContract, ATakenPortAndAClosedOneAreRefused) {
  auto first = sockets().listen_loopback(0);
  ASSERT_TRUE(first.ok());
  // Read while the listener is open, since the port is needed again after it closes.
  const std::uint16_t port = *(*first)->port();
  auto second = sockets().listen_loopback(port);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message, backend().error(Failure::address_in_use).message);
  first->reset();
  auto refused = sockets().connect_loopback(port);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, backend().error(Failure::connection_refused).message);
}

}  // namespace
}  // namespace platform_contract
