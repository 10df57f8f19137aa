// The text a running program publishes for a second instance, which only the Win32 back end
// has; the kernel objects every back end has are in contract/kernel_objects.cpp.
#include <gtest/gtest.h>

#include "child.h"
#include "platform/win32/kernel_objects.h"

namespace platform::win32 {
namespace {

using platform_test::Child;

TEST(Win32SharedText, TextOfAnotherProcessIsReadUntilThatProcessIsKilled) {
  constexpr std::string_view name = "Local\\PylarixSharedTextTest";
  const std::string address = "http://127.0.0.1:49152/w/0123456789abcdef/index.html";
  Child holder("publish-text", std::string(name) + " " + address);
  ASSERT_EQ(holder.hear(), "published");
  auto read = SharedText::read(name);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(*read, address);
  // a second holder of the name is refused: a reader would not know whose text it sees
  auto again = SharedText::publish(name, "http://127.0.0.1:1/");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, 183);
  EXPECT_EQ(*SharedText::read(name), address);

  holder.kill();
  holder.wait();
  auto gone = SharedText::read(name);
  ASSERT_TRUE(gone.ok()) << gone.error().message;
  EXPECT_EQ(*gone, std::nullopt);
  // the name is free again, for the next start
  auto next = SharedText::publish(name, "http://127.0.0.1:2/");
  ASSERT_TRUE(next.ok()) << next.error().message;
  EXPECT_EQ(*SharedText::read(name), "http://127.0.0.1:2/");
}

TEST(Win32SharedText, UnpublishedNamesTooLongTextsAndBadNames) {
  auto never = SharedText::read("Local\\PylarixNeverPublished");
  ASSERT_TRUE(never.ok());
  EXPECT_EQ(*never, std::nullopt);

  const std::string full(SharedText::capacity, 'a');
  auto fits = SharedText::publish("Local\\PylarixFull", full);
  ASSERT_TRUE(fits.ok()) << fits.error().message;
  EXPECT_EQ(*SharedText::read("Local\\PylarixFull"), full);
  auto over = SharedText::publish("Local\\PylarixOver", full + "a");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().code, 122);
  EXPECT_EQ(*SharedText::read("Local\\PylarixOver"), std::nullopt);

  EXPECT_EQ(SharedText::publish("Local\\Bad\\Name", "x").error().code, 3);
  EXPECT_EQ(SharedText::read(std::string(300, 'n')).error().code, 206);
}

}  // namespace
}  // namespace platform::win32
