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

// Many periods in one sleep: the count slept, as that many sleeps would; a ring ends the sleep
// at the end of the period it falls in; a stop ends it with 0.
TEST(SleepPeriods, ManualClockSleepsPeriodByPeriodUntilARing) {
  ManualClock clock;
  Wake wake;
  const auto start = clock.now();
  EXPECT_EQ(clock.sleep_periods(100ms, 30, {}, wake), 30u);
  EXPECT_EQ(clock.now() - start, 3s);
  wake.ring();
  EXPECT_EQ(clock.sleep_periods(100ms, Clock::kForever, {}, wake), 1u) << "a ring before the sleep ends its first period";
  EXPECT_EQ(clock.now() - start, 3100ms);
  EXPECT_TRUE(wake.take());
  EXPECT_FALSE(wake.take()) << "a ring is taken once";

  int asked = 0;
  Wake flagged([&] { return ++asked == 3; });
  EXPECT_EQ(clock.sleep_periods(1s, Clock::kForever, {}, flagged), 3u) << "the condition is asked at the end of every period";
  EXPECT_EQ(clock.now() - start, 6100ms);
}

TEST(SleepPeriods, SystemClockEndsAtThePeriodOfTheRing) {
  SystemClock clock;
  Wake wake;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(clock.sleep_periods(2ms, 5, {}, wake), 5u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 10ms);

  std::atomic<std::uint64_t> slept{0};
  std::atomic<bool> asleep{false};
  start = std::chrono::steady_clock::now();
  std::jthread sleeper([&] {
    asleep = true;
    slept = clock.sleep_periods(20ms, Clock::kForever, {}, wake);
  });
  while (!asleep) std::this_thread::yield();
  wake.ring();
  sleeper.join();
  ASSERT_GE(slept.load(), 1u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms * std::int64_t(slept.load())) << "whole periods";
  EXPECT_TRUE(wake.take());

  std::atomic<std::uint64_t> stopped{99};
  std::jthread stopping([&](std::stop_token stop) { stopped = clock.sleep_periods(1h, Clock::kForever, stop, wake); });
  stopping.request_stop();
  stopping.join();
  EXPECT_EQ(stopped.load(), 0u);
}

}  // namespace
}  // namespace platform
