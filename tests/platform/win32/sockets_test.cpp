// A listener's handle is not inherited, even by a child that inherits what may be inherited:
// only Win32 has such handles. What every back end does is in contract/sockets.cpp.
#include <gtest/gtest.h>

#include "child.h"
#include "platform/win32/sockets.h"

namespace platform::win32 {
namespace {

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
