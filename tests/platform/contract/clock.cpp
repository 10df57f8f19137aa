// The system's clocks and sleeping.
#include <cstdlib>
#include <thread>

#include "platform/contract/backend.h"

namespace platform_contract {
namespace {

using namespace std::chrono_literals;
using platform::LocalTime;

// Compares the system's clock with the back end's own local time and tick count, then ends an
// hour's sleep from a second thread. The fixture hands each test the same clock that the
// platform's system object carries.
class ClockContract : public Contract {
 protected:
  platform::Clock& clock() { return system().clock; }
};

TEST_F(ClockContract, LocalTimeIsTheSystemsAndTheMonotonicClockKeepsUpWithItsTicks) {
  const LocalTime system_time = backend().system_local_time();
  const LocalTime local = clock().local_time();
  EXPECT_EQ(local.year, system_time.year);
  EXPECT_EQ(local.month, system_time.month);
  EXPECT_EQ(local.day, system_time.day);
  // Two readings taken in turn may straddle a second: 10:59:59 and 11:00:00 become 39599 and
  // 39600, a difference of 1.
  EXPECT_LE(std::abs(int(local.hour * 3600 + local.minute * 60 + local.second) -
                     int(system_time.hour * 3600 + system_time.minute * 60 + system_time.second)),
            1);

  const auto start = clock().now();
  const auto ticks = backend().system_ticks();
  clock().sleep_for(100ms);
  EXPECT_GE(clock().now() - start, 100ms);
  EXPECT_GE(backend().system_ticks() - ticks + 20ms, 100ms);  // within the tick count's 16 ms steps
}

TEST_F(ClockContract, AStopEndsTheSleep) {
  std::stop_source stop;
  const auto start = std::chrono::steady_clock::now();
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_FALSE(clock().sleep_for(1h, stop.get_token()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // A default stop token can never be stopped, so this sleep runs out and gives true.
  EXPECT_TRUE(clock().sleep_for(1ms, std::stop_token{}));
}

}  // namespace
}  // namespace platform_contract
