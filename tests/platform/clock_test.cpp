// The clock that tests move by hand (portable code, run here only: under wine a stop that wakes a
// stop-token wait can hang in the stop callback's end, a lost wake-up of MinGW GCC 12's atomic
// waits).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, AutoAdvanceMovesBothClocksBySleeping) {
  ManualClock clock;
  const auto start = clock.now();
  const auto wall_start = clock.wall_now();
  clock.sleep_for(90s);
  EXPECT_EQ(clock.now() - start, 90s);
  EXPECT_EQ(clock.wall_now() - wall_start, 90s);
}

TEST(ManualClock, SleeperWakesOnlyWhenTimeReachesItsEnd) {
  ManualClock clock;
  clock.set_auto_advance(false);
  std::atomic<bool> woke{false};
  std::jthread sleeper([&] {
    clock.sleep_for(20s);
    woke = true;
  });
  while (clock.sleepers() == 0) std::this_thread::yield();
  clock.advance(19999ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke);
  clock.advance(1ms);
  sleeper.join();
  EXPECT_TRUE(woke);
}

TEST(ManualClock, StopRequestEndsSleepWithFalse) {
  ManualClock clock;
  clock.set_auto_advance(false);
  std::atomic<int> result{-1};
  std::jthread sleeper([&](std::stop_token stop) { result = clock.sleep_for(1h, stop) ? 1 : 0; });
  while (clock.sleepers() == 0) std::this_thread::yield();
  sleeper.request_stop();
  sleeper.join();
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace platform
