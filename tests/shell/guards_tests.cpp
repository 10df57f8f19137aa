// The module states' guards: the busy flag of an operation that must not run twice, and the lock
// that a failure inside it poisons.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <utility>

#include "shell/busy_flag.h"
#include "shell/guarded.h"

namespace {

// The flag lives outside its guard, so the test can read it directly at each step: true while
// `held` exists, false again once the inner block has destroyed it.
TEST(BusyFlag, ASecondTakeIsRefusedWhileTheFirstHolds) {
  std::atomic<bool> busy{false};
  {
    auto held = shell::BusyFlag::take(busy);
    ASSERT_TRUE(held);
    EXPECT_TRUE(busy);
    // The refused result is a temporary that dies at the end of this statement. If its destruction
    // cleared the flag, the next check would see false.
    EXPECT_FALSE(shell::BusyFlag::take(busy));
    EXPECT_TRUE(busy) << "a refused take leaves the flag to its holder";
  }
  EXPECT_FALSE(busy);
  EXPECT_TRUE(shell::BusyFlag::take(busy));
}

TEST(BusyFlag, ReleasedByAFailureAndOnceByAMovedHolder) {
  std::atomic<bool> busy{false};
  try {
    auto held = shell::BusyFlag::take(busy);
    // Unwinding destroys `held` before the handler runs, so the flag is already down when it is
    // checked.
    throw std::runtime_error("failed while busy");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(busy);

  // Declared outside the block so that the moved-in holder outlives `held`.
  std::optional<shell::BusyFlag> outer;
  {
    auto held = shell::BusyFlag::take(busy);
    outer.emplace(std::move(*held));
  }
  EXPECT_TRUE(busy) << "the moved-from holder releases nothing";
  outer.reset();
  EXPECT_FALSE(busy);
}

TEST(Guarded, AFailureInsideTheLockPoisonsItForGood) {
  shell::Guarded<int> value(1);
  try {
    auto held = value.lock();
    **held = 2;
    // Thrown while `held` is still alive: its release happens during unwinding, which poisons the
    // value.
    throw std::runtime_error("failed half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.poisoned());
  EXPECT_FALSE(value.lock());
  EXPECT_FALSE(value.try_lock());
  EXPECT_FALSE(value.lock()) << "nothing clears the poison";
}

TEST(Guarded, AFailureOutsideTheLockLeavesItWhole) {
  shell::GuardedLock step;
  // The inner braces release the lock before the throw, so the same kind of failure leaves no
  // poison.
  try {
    { auto held = step.lock(); }
    throw std::runtime_error("failed after the release");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(step.poisoned());
  EXPECT_TRUE(step.lock());
}

TEST(Guarded, TryLockGivesNothingWhileHeld) {
  shell::GuardedLock step;
  {
    auto held = step.lock();
    ASSERT_TRUE(held);
    EXPECT_FALSE(step.try_lock());
  }
  EXPECT_TRUE(step.try_lock());
}

}  // namespace
