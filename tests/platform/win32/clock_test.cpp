#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "platform/win32/handle.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(Win32Clock, LocalTimeIsTheSystemsAndTheMonotonicClockFollowsTheTickCount) {
  SystemClock clock;
  SYSTEMTIME system{};
  ::GetLocalTime(&system);
  const LocalTime local = clock.local_time();
  EXPECT_EQ(local.year, system.wYear);
  EXPECT_EQ(local.month, system.wMonth);
  EXPECT_EQ(local.day, system.wDay);
  EXPECT_LE(std::abs(int(local.hour * 3600 + local.minute * 60 + local.second) -
                     int(system.wHour * 3600 + system.wMinute * 60 + system.wSecond)),
            1);

  const auto start = clock.now();
  const ULONGLONG ticks = ::GetTickCount64();
  clock.sleep_for(100ms);
  const auto slept = clock.now() - start;
  EXPECT_GE(slept, 100ms);
  EXPECT_GE(::GetTickCount64() - ticks + 20, 100u);  // the tick count moves with it (within its 16 ms steps)
}

TEST(Win32Clock, AStopEndsTheSleep) {
  SystemClock clock;
  std::stop_source stop;
  std::thread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE(clock.sleep_for(std::chrono::hours(1), stop.get_token()));
  stopper.join();
  EXPECT_TRUE(clock.sleep_for(1ms, std::stop_token()));
}

}  // namespace
}  // namespace platform
