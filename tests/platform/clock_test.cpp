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

TEST(SystemClock, StoppableSleepReturnsOnStop) {
  SystemClock clock;
  std::stop_source stop;
  const auto start = std::chrono::steady_clock::now();
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_FALSE(clock.sleep_for(1h, stop.get_token()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(clock.sleep_for(1ms, std::stop_token{}));
}

}  // namespace
}  // namespace platform
