#include <gtest/gtest.h>

#include <thread>

#include "platform/child_process.h"
#include "platform/host/kernel_objects.h"
#include "platform/host/scripting.h"

namespace platform::host {
namespace {

using namespace std::chrono_literals;
using platform_test::ChildProcess;

constexpr std::string_view instance_mutex = "Global\\PylarixSingleInstanceMutex";

class KernelObjectsTest : public ::testing::Test {
 protected:
  TestState state;
  HostKernelObjects objects{state.state()};
};

TEST_F(KernelObjectsTest, MutexHeldByAnotherProcessAlreadyExistsUntilThatProcessCrashes) {
  ChildProcess holder([&](ChildProcess::Channel& channel) {
    HostKernelObjects own(state.state());
    auto created = own.create_mutex(instance_mutex);
    if (!created || created->already_existed) return 1;
    channel.send('h');
    channel.receive(60s);  // holds until killed
    return 0;
  });
  ASSERT_EQ(holder.channel().receive(), 'h');

  auto second = objects.create_mutex(instance_mutex);
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_TRUE(second->already_existed);
  second->handle.reset();

  holder.kill_now();
  holder.wait();
  auto after_crash = objects.create_mutex(instance_mutex);
  ASSERT_TRUE(after_crash.ok());
  EXPECT_FALSE(after_crash->already_existed);
}

TEST_F(KernelObjectsTest, MutexNameLivesWhileAnyHandleIsOpen) {
  auto first = objects.create_mutex(instance_mutex);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->already_existed);
  auto second = objects.create_mutex(instance_mutex);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->already_existed);

  first->handle.reset();  // the second handle still keeps the object
  EXPECT_TRUE(objects.create_mutex(instance_mutex)->already_existed);
  second->handle.reset();
  EXPECT_FALSE(objects.create_mutex(instance_mutex)->already_existed);
}

TEST_F(KernelObjectsTest, NamespacesAndKindsFollowWindows) {
  auto global = objects.create_mutex("Global\\Same");
  auto local = objects.create_mutex("Local\\Same");
  ASSERT_TRUE(global.ok() && local.ok());
  EXPECT_FALSE(local->already_existed);
  EXPECT_TRUE(objects.create_mutex("Same")->already_existed);  // no prefix is Local
  EXPECT_FALSE(objects.create_mutex("same")->already_existed);  // names are case-sensitive

  // Mutexes and events share one namespace.
  auto event = objects.create_event("Local\\Same", EventReset::manual, false);
  ASSERT_FALSE(event.ok());
  EXPECT_EQ(event.error().code, 6);
  EXPECT_EQ(objects.open_event("Local\\Same").error().code, 6);

  EXPECT_EQ(objects.create_mutex("Local\\a\\b").error().code, 3);
  EXPECT_EQ(objects.create_mutex(std::string(300, 'x')).error().code, 206);
  EXPECT_TRUE(objects.create_mutex("Local\\with spaces/and:odd*chars").ok());
}

TEST_F(KernelObjectsTest, ScriptedFailureGivesItsWindowsCode) {
  state.fail_call("mutex.create", 5, 1);
  auto failed = objects.create_mutex(instance_mutex);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, 5);
  EXPECT_EQ(failed.error().message, "Access is denied. (os error 5)");
  EXPECT_TRUE(objects.create_mutex(instance_mutex).ok());  // only the next call failed
}

TEST_F(KernelObjectsTest, EventSetInAnotherProcessEndsTheWait) {
  const std::string name = "Local\\PylarScreenFit-00112233445566778899aabbccddeeff-applied";
  auto created = objects.create_event(name, EventReset::manual, false);
  ASSERT_TRUE(created.ok());
  EXPECT_FALSE(created->already_existed);

  ChildProcess watchdog([&](ChildProcess::Channel&) {
    HostKernelObjects own(state.state());
    auto opened = own.open_event(name);
    if (!opened) return 1;
    std::this_thread::sleep_for(50ms);
    return (*opened)->set().ok() ? 0 : 2;
  });
  auto waited = created->handle->wait(10s);
  ASSERT_TRUE(waited.ok());
  EXPECT_TRUE(*waited);
  EXPECT_EQ(watchdog.wait(), 0);

  // Manual reset: it stays set until reset.
  EXPECT_TRUE(*created->handle->wait(0ms));
  ASSERT_TRUE(created->handle->reset().ok());
  EXPECT_FALSE(*created->handle->wait(0ms));
}

TEST_F(KernelObjectsTest, WaitTimesOutWhenNothingIsSet) {
  auto event = objects.create_event("Local\\quiet", EventReset::manual, false);
  ASSERT_TRUE(event.ok());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(*event->handle->wait(60ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
}

TEST_F(KernelObjectsTest, WaitAnyReportsTheFirstSignalledInOrder) {
  auto applied = objects.create_event("Local\\applied", EventReset::manual, false);
  auto failed = objects.create_event("Local\\failed", EventReset::manual, false);
  ASSERT_TRUE(applied.ok() && failed.ok());
  std::vector<NamedEvent*> both{applied->handle.get(), failed->handle.get()};

  EXPECT_EQ(*objects.wait_any(both, 0ms), std::nullopt);
  ASSERT_TRUE(failed->handle->set().ok());
  EXPECT_EQ(*objects.wait_any(both, 0ms), std::optional<std::size_t>(1));
  ASSERT_TRUE(applied->handle->set().ok());
  EXPECT_EQ(*objects.wait_any(both, 0ms), std::optional<std::size_t>(0));
}

TEST_F(KernelObjectsTest, AutomaticResetEventIsConsumedByOneWait) {
  auto event = objects.create_event("Local\\auto", EventReset::automatic, true);
  ASSERT_TRUE(event.ok());
  EXPECT_TRUE(*event->handle->wait(0ms));
  EXPECT_FALSE(*event->handle->wait(0ms));
}

TEST_F(KernelObjectsTest, EventExistsOnlyWhileAHandleIsOpen) {
  EXPECT_EQ(objects.open_event("Local\\gone").error().code, 2);
  {
    auto event = objects.create_event("Local\\gone", EventReset::manual, true);
    ASSERT_TRUE(event.ok());
    auto again = objects.create_event("Local\\gone", EventReset::automatic, false);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->already_existed);
    EXPECT_TRUE(*again->handle->wait(0ms));  // the existing event keeps its state
    EXPECT_TRUE(objects.open_event("Local\\gone").ok());
  }
  EXPECT_EQ(objects.open_event("Local\\gone").error().message,
            "The system cannot find the file specified. (os error 2)");
  auto fresh = objects.create_event("Local\\gone", EventReset::manual, false);
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(fresh->already_existed);
  EXPECT_FALSE(*fresh->handle->wait(0ms));
}

TEST_F(KernelObjectsTest, EventOfACrashedProcessVanishes) {
  ChildProcess owner([&](ChildProcess::Channel& channel) {
    HostKernelObjects own(state.state());
    auto event = own.create_event("Local\\orphan", EventReset::manual, true);
    if (!event) return 1;
    channel.send('c');
    channel.receive(60s);
    return 0;
  });
  ASSERT_EQ(owner.channel().receive(), 'c');
  EXPECT_TRUE(objects.open_event("Local\\orphan").ok());
  owner.kill_now();
  owner.wait();
  EXPECT_EQ(objects.open_event("Local\\orphan").error().code, 2);
  auto fresh = objects.create_event("Local\\orphan", EventReset::manual, false);
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(fresh->already_existed);
  EXPECT_FALSE(*fresh->handle->wait(0ms));
}

}  // namespace
}  // namespace platform::host
