/*
 * Exercises named mutexes, events and shared text against the system's real named objects, inside
 * this process and across processes. Tests that need another process start a Child in a given
 * role, and those whose child holds an object read its first output line before going on, so the
 * object is known to exist. They then kill the child and wait for its end, so the system has
 * closed its handles before the name is tried again. Results carry either a value or a system
 * error code, and an object's name lasts only as long as some handle to it is open.
 */
#include <gtest/gtest.h>

#include "child.h"
#include "platform/win32/kernel_objects.h"

namespace platform::win32 {
namespace {

using namespace std::chrono_literals;
using platform_test::Child;

constexpr std::string_view instance_mutex = "Global\\PylarixSingleInstanceMutex";

TEST(Win32KernelObjects, MutexHeldByAnotherProcessAlreadyExistsUntilThatProcessIsKilled) {
  Win32KernelObjects objects;
  Child holder("hold-mutex", instance_mutex);
  ASSERT_EQ(holder.read_line(), "held");
  auto second = objects.create_mutex(instance_mutex);
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_TRUE(second->already_existed);
  // Our own handle must go first: left open, it would keep the mutex alive after the child's
  // death, and the last check would still find the name in use.
  second->handle.reset();

  holder.kill();
  holder.wait();
  auto after = objects.create_mutex(instance_mutex);
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->already_existed);
}

// The count of open handles decides, not who created the mutex. Closing the first leaves the
// second holding the name, and closing the second frees it.
TEST(Win32KernelObjects, MutexNameLivesWhileAnyHandleIsOpen) {
  Win32KernelObjects objects;
  auto first = objects.create_mutex("Local\\PylarixLives");
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->already_existed);
  auto second = objects.create_mutex("Local\\PylarixLives");
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->already_existed);
  first->handle.reset();
  // The result is a temporary, so its handle closes at the end of the statement. Kept in a
  // variable, it would hold the name and make the last expectation fail.
  EXPECT_TRUE(objects.create_mutex("Local\\PylarixLives")->already_existed);
  second->handle.reset();
  EXPECT_FALSE(objects.create_mutex("Local\\PylarixLives")->already_existed);
}

TEST(Win32KernelObjects, NamespacesAndKindsFollowWindows) {
  Win32KernelObjects objects;
  auto global = objects.create_mutex("Global\\Same");
  auto local = objects.create_mutex("Local\\Same");
  ASSERT_TRUE(global.ok() && local.ok());
  // Global\Same is still open here, so this shows that the two prefixes lead to separate objects.
  EXPECT_FALSE(local->already_existed);
  auto bare = objects.create_mutex("Same");
  ASSERT_TRUE(bare.ok()) << bare.error().message;
  EXPECT_TRUE(bare->already_existed);  // no prefix is Local
  auto lower = objects.create_mutex("same");
  ASSERT_TRUE(lower.ok()) << lower.error().message;
  EXPECT_FALSE(lower->already_existed);  // names are case-sensitive

  // Mutexes and events share one namespace.
  auto event = objects.create_event("Local\\Same", EventReset::manual, false);
  // The mutex in `local` still holds the name, so asking for an event there gives 6,
  // ERROR_INVALID_HANDLE, whether creating or opening.
  ASSERT_FALSE(event.ok());
  EXPECT_EQ(event.error().code, 6);
  EXPECT_EQ(objects.open_event("Local\\Same").error().code, 6);

  // A backslash may only end the namespace prefix. A second one reads as a path into a directory
  // that does not exist, giving 3, ERROR_PATH_NOT_FOUND.
  auto nested = objects.create_mutex("Local\\a\\b");
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error().code, 3);
  // 300 characters exceed the MAX_PATH limit of 260, which gives 206, ERROR_FILENAME_EXCED_RANGE.
  auto long_name = objects.create_mutex(std::string(300, 'x'));
  ASSERT_FALSE(long_name.ok());
  EXPECT_EQ(long_name.error().code, 206);
  EXPECT_TRUE(objects.create_mutex("Local\\with spaces/and:odd*chars").ok());
}

TEST(Win32KernelObjects, EventSetInAnotherProcessEndsTheWait) {
  Win32KernelObjects objects;
  const std::string name = "Local\\PylarScreenFit-00112233445566778899aabbccddeeff-applied";
  // Created before the child starts, so that the child can find the event by its name.
  auto created = objects.create_event(name, EventReset::manual, false);
  ASSERT_TRUE(created.ok());
  EXPECT_FALSE(created->already_existed);

  Child watchdog("set-event", name);
  // The 60 s is only an upper bound for a slow process start; the wait ends as soon as the child
  // sets the event.
  auto waited = created->handle->wait(60s);
  ASSERT_TRUE(waited.ok());
  EXPECT_TRUE(*waited);
  EXPECT_EQ(watchdog.wait(), 0u);

  EXPECT_TRUE(*created->handle->wait(0ms));  // manual reset: it stays set until reset
  // With the arrow this is the event's own reset, which clears the signal. A dot, as in
  // handle.reset(), would close the handle instead.
  ASSERT_TRUE(created->handle->reset().ok());
  EXPECT_FALSE(*created->handle->wait(0ms));
}

TEST(Win32KernelObjects, WaitAnyReportsTheFirstSignalledInOrderAndAutomaticResetIsConsumed) {
  Win32KernelObjects objects;
  auto applied = objects.create_event("Local\\applied", EventReset::manual, false);
  auto failed = objects.create_event("Local\\failed", EventReset::manual, false);
  ASSERT_TRUE(applied.ok() && failed.ok());
  // These are borrowed pointers: `applied` and `failed` keep the ownership and must outlive the
  // waits. The position here is the index that wait_any answers, so applied is 0 and failed is 1.
  std::vector<NamedEvent*> both{applied->handle.get(), failed->handle.get()};
  // A timeout is a successful result that holds nullopt, not an error; the star takes off the
  // outer result.
  EXPECT_EQ(*objects.wait_any(both, 0ms), std::nullopt);
  EXPECT_EQ(*objects.wait_any(both, 30ms), std::nullopt);
  ASSERT_TRUE(failed->handle->set().ok());
  EXPECT_EQ(*objects.wait_any(both, 0ms), std::optional<std::size_t>(1));
  ASSERT_TRUE(applied->handle->set().ok());
  // The failed event is manual and was not cleared by the previous wait, so both are set now and
  // the lower index wins: 0, not 1.
  EXPECT_EQ(*objects.wait_any(both, 0ms), std::optional<std::size_t>(0));

  // Created already set: the first wait succeeds and clears it, so the second one times out.
  auto automatic = objects.create_event("Local\\auto", EventReset::automatic, true);
  ASSERT_TRUE(automatic.ok());
  EXPECT_TRUE(*automatic->handle->wait(0ms));
  EXPECT_FALSE(*automatic->handle->wait(0ms));
}

TEST(Win32KernelObjects, EventExistsOnlyWhileAHandleIsOpenInAnyProcess) {
  Win32KernelObjects objects;
  EXPECT_EQ(objects.open_event("Local\\gone").error().message,
            "The system cannot find the file specified. (os error 2)");
  {
    auto event = objects.create_event("Local\\gone", EventReset::manual, true);
    ASSERT_TRUE(event.ok());
    // Asks for the opposite of the first event in both mode and initial state. Since the name
    // exists, these arguments are ignored and only a handle to the first event comes back.
    auto again = objects.create_event("Local\\gone", EventReset::automatic, false);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->already_existed);
    EXPECT_TRUE(*again->handle->wait(0ms));  // the existing event keeps its state
  }
  // Both handles closed at the end of the block, so the name is gone: 2, ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(objects.open_event("Local\\gone").error().code, 2);

  Child owner("hold-event", "Local\\orphan");
  ASSERT_EQ(owner.read_line(), "created");
  // The opened handle is a temporary and closes at once, leaving the child as the only holder
  // before it is killed.
  EXPECT_TRUE(objects.open_event("Local\\orphan").ok());
  owner.kill();
  owner.wait();
  EXPECT_EQ(objects.open_event("Local\\orphan").error().code, 2);
}

TEST(Win32SharedText, TextOfAnotherProcessIsReadUntilThatProcessIsKilled) {
  constexpr std::string_view name = "Local\\PylarixSharedTextTest";
  const std::string address = "http://127.0.0.1:49152/w/0123456789abcdef/index.html";
  Child holder("publish-text", std::string(name) + " " + address);
  ASSERT_EQ(holder.read_line(), "published");
  auto read = SharedText::read(name);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(*read, address);
  // a second holder of the name is refused: a reader would not know whose text it sees
  auto again = SharedText::publish(name, "http://127.0.0.1:1/");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, 183);
  // The refused publish must leave the holder's text untouched.
  EXPECT_EQ(*SharedText::read(name), address);

  holder.kill();
  holder.wait();
  // A name nobody holds is an ordinary answer, ok with nullopt, so a caller can tell it from a
  // failed read.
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

  // Tests the limit from both sides: exactly `capacity` characters are published and read back
  // whole, one more is refused with 122, ERROR_INSUFFICIENT_BUFFER, rather than cut short.
  const std::string full(SharedText::capacity, 'a');
  auto fits = SharedText::publish("Local\\PylarixFull", full);
  ASSERT_TRUE(fits.ok()) << fits.error().message;
  EXPECT_EQ(*SharedText::read("Local\\PylarixFull"), full);
  auto over = SharedText::publish("Local\\PylarixOver", full + "a");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().code, 122);
  // The refused publish must not leave its name behind either, with empty or partial text.
  EXPECT_EQ(*SharedText::read("Local\\PylarixOver"), std::nullopt);

  EXPECT_EQ(SharedText::publish("Local\\Bad\\Name", "x").error().code, 3);
  EXPECT_EQ(SharedText::read(std::string(300, 'n')).error().code, 206);
}

}  // namespace
}  // namespace platform::win32
