// Named mutexes and events across processes: the single-instance mutex, the display watchdog's
// events.
#include <chrono>
#include <vector>

#include "platform/contract/backend.h"

namespace platform_contract {
namespace {

using namespace std::chrono_literals;
using platform::EventReset;
using platform::NamedEvent;

// The Global prefix makes the name one for all sessions of the machine; a Local name belongs to a
// single session.
constexpr std::string_view instance_mutex = "Global\\PylarixSingleInstanceMutex";

// A named object lives as long as some handle to it is open, in whatever process, and most cases
// turn on exactly when the last handle goes. Other processes are helpers started by role: the case
// hears a line from them once their object exists, or waits for their exit code.
class KernelObjectsContract : public Contract {
 protected:
  platform::KernelObjects& objects() { return system().kernel_objects; }
};

TEST_F(KernelObjectsContract, MutexHeldByAnotherProcessAlreadyExistsUntilThatProcessCrashes) {
  auto holder = backend().start("hold-mutex", instance_mutex);
  // The helper speaks only after creating the mutex; without waiting for that, this process might
  // create it first.
  ASSERT_EQ(holder->hear(), "held");

  auto second = objects().create_mutex(instance_mutex);
  ASSERT_TRUE(second.ok()) << second.error().message;
  // An existing mutex is no error: the caller gets a working handle and this flag.
  EXPECT_TRUE(second->already_existed);
  // Left open, this handle would keep the name alive past the crash, and the last check would
  // still find it.
  second->handle.reset();

  holder->kill();
  // The system closes a process's handles as it ends, so the name is looked up only after the end.
  holder->wait();
  auto after_crash = objects().create_mutex(instance_mutex);
  ASSERT_TRUE(after_crash.ok());
  EXPECT_FALSE(after_crash->already_existed);
}

TEST_F(KernelObjectsContract, MutexNameLivesWhileAnyHandleIsOpen) {
  auto first = objects().create_mutex(instance_mutex);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->already_existed);
  auto second = objects().create_mutex(instance_mutex);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->already_existed);

  first->handle.reset();  // the second handle still keeps the object
  // The handle made by this check is a temporary, closed at the end of the statement, so the check
  // does not prolong the object's life.
  EXPECT_TRUE(objects().create_mutex(instance_mutex)->already_existed);
  second->handle.reset();
  EXPECT_FALSE(objects().create_mutex(instance_mutex)->already_existed);
}

TEST_F(KernelObjectsContract, NamespacesAndKindsFollowWindows) {
  auto global = objects().create_mutex("Global\\Same");
  auto local = objects().create_mutex("Local\\Same");
  ASSERT_TRUE(global.ok() && local.ok());
  // The Global mutex of the same name is still open, yet this one is new: the prefixes name
  // separate spaces.
  EXPECT_FALSE(local->already_existed);
  auto bare = objects().create_mutex("Same");
  ASSERT_TRUE(bare.ok()) << bare.error().message;
  EXPECT_TRUE(bare->already_existed);  // no prefix is Local
  auto lower = objects().create_mutex("same");
  ASSERT_TRUE(lower.ok()) << lower.error().message;
  EXPECT_FALSE(lower->already_existed);  // names are case-sensitive

  // Mutexes and events share one namespace.
  auto event = objects().create_event("Local\\Same", EventReset::manual, false);
  ASSERT_FALSE(event.ok());
  // Invalid handle (6) is how Windows reports a name taken by an object of another kind; opening
  // gives the same as creating.
  EXPECT_EQ(event.error().code, 6);
  EXPECT_EQ(objects().open_event("Local\\Same").error().code, 6);

  auto nested = objects().create_mutex("Local\\a\\b");
  ASSERT_FALSE(nested.ok());
  // After the prefix a backslash is not allowed, and is answered as a path not found (3).
  EXPECT_EQ(nested.error().code, 3);
  auto long_name = objects().create_mutex(std::string(300, 'x'));
  ASSERT_FALSE(long_name.ok());
  // 300 characters are past the Windows limit of MAX_PATH (260), so the name is too long (206).
  EXPECT_EQ(long_name.error().code, 206);
  EXPECT_TRUE(objects().create_mutex("Local\\with spaces/and:odd*chars").ok());
}

TEST_F(KernelObjectsContract, EventSetInAnotherProcessEndsTheWait) {
  const std::string name = "Local\\PylarScreenFit-00112233445566778899aabbccddeeff-applied";
  // Created before the helper starts, because that role only opens the event and exits with 1 if
  // there is none.
  auto created = objects().create_event(name, EventReset::manual, false);
  ASSERT_TRUE(created.ok());
  EXPECT_FALSE(created->already_existed);

  auto watchdog = backend().start("set-event", name);
  // The helper sets the event about 50 ms after opening it; the minute is only a bound for a slow
  // machine.
  auto waited = created->handle->wait(60s);
  ASSERT_TRUE(waited.ok());
  EXPECT_TRUE(*waited);
  // The helper exits with 0 only if both opening and setting worked.
  EXPECT_EQ(watchdog->wait(), 0);

  // Manual reset: it stays set until reset.
  EXPECT_TRUE(*created->handle->wait(0ms));
  ASSERT_TRUE(created->handle->reset().ok());
  EXPECT_FALSE(*created->handle->wait(0ms));
}

TEST_F(KernelObjectsContract, WaitsTimeOutWhenNothingIsSet) {
  auto quiet = objects().create_event("Local\\quiet", EventReset::manual, false);
  auto other = objects().create_event("Local\\other", EventReset::manual, false);
  ASSERT_TRUE(quiet.ok() && other.ok());
  const auto start = std::chrono::steady_clock::now();
  // Running out of time is a successful result that holds false, not an error.
  EXPECT_FALSE(*quiet->handle->wait(60ms));
  // Only the lower bound is checked, as a busy machine may wake the thread much later.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);

  // Plain pointers that own nothing: the created events must outlive the list.
  std::vector<NamedEvent*> both{quiet->handle.get(), other->handle.get()};
  const auto before_any = std::chrono::steady_clock::now();
  EXPECT_EQ(*objects().wait_any(both, 30ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - before_any, 30ms);
}

TEST_F(KernelObjectsContract, WaitAnyReportsTheFirstSignalledInOrder) {
  auto applied = objects().create_event("Local\\applied", EventReset::manual, false);
  auto failed = objects().create_event("Local\\failed", EventReset::manual, false);
  ASSERT_TRUE(applied.ok() && failed.ok());
  std::vector<NamedEvent*> both{applied->handle.get(), failed->handle.get()};

  EXPECT_EQ(*objects().wait_any(both, 0ms), std::nullopt);
  ASSERT_TRUE(failed->handle->set().ok());
  // The answer is the position in the list: only the second event is set, so 1.
  EXPECT_EQ(*objects().wait_any(both, 0ms), std::optional<std::size_t>(1));
  ASSERT_TRUE(applied->handle->set().ok());
  // Both are set now, and the lower position wins although the other event was set earlier. Being
  // manual-reset, neither was cleared by the waits before.
  EXPECT_EQ(*objects().wait_any(both, 0ms), std::optional<std::size_t>(0));
}

TEST_F(KernelObjectsContract, AutomaticResetEventIsConsumedByOneWait) {
  // Created already set: the first wait succeeds and clears it, so the second finds nothing.
  auto event = objects().create_event("Local\\auto", EventReset::automatic, true);
  ASSERT_TRUE(event.ok());
  EXPECT_TRUE(*event->handle->wait(0ms));
  EXPECT_FALSE(*event->handle->wait(0ms));
}

TEST_F(KernelObjectsContract, EventExistsOnlyWhileAHandleIsOpen) {
  const auto never = objects().open_event("Local\\gone");
  ASSERT_FALSE(never.ok());
  EXPECT_EQ(never.error().message, "The system cannot find the file specified. (os error 2)");
  {
    auto event = objects().create_event("Local\\gone", EventReset::manual, true);
    ASSERT_TRUE(event.ok());
    // Asks for an automatic, unset event, but gets a handle to the existing one, so the kind and
    // the state asked for here have no effect.
    auto again = objects().create_event("Local\\gone", EventReset::automatic, false);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->already_existed);
    EXPECT_TRUE(*again->handle->wait(0ms));  // the existing event keeps its state
    EXPECT_TRUE(objects().open_event("Local\\gone").ok());
  }
  // Both handles closed with the block above, so the name is gone.
  EXPECT_EQ(objects().open_event("Local\\gone").error().code, 2);
  auto fresh = objects().create_event("Local\\gone", EventReset::manual, false);
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(fresh->already_existed);
  // The earlier event was set when it went; the new one starts from its own initial state.
  EXPECT_FALSE(*fresh->handle->wait(0ms));
}

TEST_F(KernelObjectsContract, EventOfACrashedProcessVanishes) {
  auto owner = backend().start("hold-event", "Local\\orphan");
  ASSERT_EQ(owner->hear(), "created");
  // This handle closes with the statement, so only the helper keeps the event when it is killed.
  EXPECT_TRUE(objects().open_event("Local\\orphan").ok());
  owner->kill();
  owner->wait();
  EXPECT_EQ(objects().open_event("Local\\orphan").error().code, 2);
  auto fresh = objects().create_event("Local\\orphan", EventReset::manual, false);
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(fresh->already_existed);
  // The helper created its event set, so an unset one proves this is a new object.
  EXPECT_FALSE(*fresh->handle->wait(0ms));
}

}  // namespace
}  // namespace platform_contract
