#pragma once
// Time as the modules see it: a monotonic clock (GetTickCount64, Instant), the wall clock and
// sleeping. Modules take a Clock& so that tests of long time windows run in milliseconds.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

namespace platform {

// GetLocalTime's SYSTEMTIME, without the day of the week.
struct LocalTime {
  int year = 1970;
  unsigned month = 1;  // 1 to 12
  unsigned day = 1;    // 1 to 31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  unsigned milliseconds = 0;
  friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

class Clock {
 public:
  using Monotonic = std::chrono::steady_clock::time_point;
  using Wall = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual Monotonic now() = 0;
  virtual Wall wall_now() = 0;
  // The wall time in the user's time zone.
  virtual LocalTime local_time() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
  // Sleeps until the time has passed or a stop is requested; false when stopped.
  virtual bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) = 0;
};

// The machine's clocks.
class SystemClock final : public Clock {
 public:
  Monotonic now() override;
  Wall wall_now() override;
  LocalTime local_time() override;
  void sleep_for(std::chrono::nanoseconds duration) override;
  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) override;
};

// A clock that tests move by hand. Both times move together on advance(). With auto-advance
// (the default) a sleep moves the time forward itself and returns at once, which suits code on
// one thread; without it a sleeper waits until other threads advance the time past its end.
class ManualClock final : public Clock {
 public:
  ManualClock();
  ManualClock(Monotonic start, Wall wall_start);

  void advance(std::chrono::nanoseconds duration);
  // A jump of the wall time alone, as when the user sets the system clock.
  void set_wall(Wall wall);
  // The local time is the wall time plus this offset (0 at first).
  void set_utc_offset(std::chrono::seconds offset);
  void set_auto_advance(bool on);
  // Threads now blocked in sleep_for (always 0 with auto-advance).
  std::size_t sleepers();

  Monotonic now() override;
  Wall wall_now() override;
  LocalTime local_time() override;
  void sleep_for(std::chrono::nanoseconds duration) override;
  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) override;

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  Monotonic now_;
  Wall wall_;
  std::chrono::seconds utc_offset_{0};
  bool auto_advance_ = true;
  std::size_t sleepers_ = 0;
};

}  // namespace platform
