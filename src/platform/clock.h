#pragma once
// Time as the modules see it: a monotonic clock (GetTickCount64, Instant), the wall clock and
// sleeping. Modules take a Clock& so that tests of long time windows run in milliseconds.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// What ends a sleep of many periods (Clock::sleep_periods) early: something changed that the
// sleeper's next pass must see. A ring is kept until the sleeper takes it.
class Wake {
 public:
  Wake() = default;
  // `also` is asked at the end of every period as well (a flag set without a ring).
  explicit Wake(std::function<bool()> also) : also_(std::move(also)) {}
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;

  void ring();  // any thread
  // Whether it rang since the last take; the ring is gone afterwards.
  bool take() { return rung_.exchange(false); }
  bool rung() const { return rung_.load() || (also_ && also_()); }

 private:
  friend class SystemClock;
  std::atomic<bool> rung_{false};
  std::function<bool()> also_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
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
  // Sleeps `periods` periods back to back, as that many sleep_for(period, stop) calls would, but
  // ends at the end of the period in which `wake` rings. The periods slept; 0 when stopped.
  // kForever sleeps until a ring or the stop.
  static constexpr std::uint64_t kForever = UINT64_MAX;
  virtual std::uint64_t sleep_periods(std::chrono::nanoseconds period, std::uint64_t periods, std::stop_token stop,
                                      Wake& wake);
};

// The machine's clocks.
class SystemClock final : public Clock {
 public:
  Monotonic now() override;
  Wall wall_now() override;
  LocalTime local_time() override;
  void sleep_for(std::chrono::nanoseconds duration) override;
  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) override;
  // One wait to the end of the last period, or of the period a ring falls in.
  std::uint64_t sleep_periods(std::chrono::nanoseconds period, std::uint64_t periods, std::stop_token stop,
                              Wake& wake) override;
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
