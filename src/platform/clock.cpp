/*
 * Reads the machine's clocks and sleeps on them, or keeps a time in memory that callers move by
 * hand. Stoppable sleeps wait on a condition variable together with the stop token, so a stop ends
 * them early. On the machine's clocks, a sleep of many periods becomes long waits that a ring cuts
 * short at the end of a period. The hand-moved clock guards its times, settings and sleeper count
 * with one mutex, and advancing it wakes the sleepers to check their ends again.
 */
#include "platform/clock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include <algorithm>
#include <thread>

namespace platform {
namespace {

// The civil date and time of a count of time since 1970 taken as local time.
LocalTime civil(std::chrono::system_clock::duration since_epoch) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(since_epoch);
  // Rounding down, not toward zero, keeps the time of day positive before 1970: -1 ms falls in day
  // -1 with 86399999 ms left, so 1969-12-31 23:59:59.999.
  const auto days_since = floor<days>(ms);
  const year_month_day date{sys_days{days_since}};
  const auto in_day = ms - days_since;
  const auto h = duration_cast<hours>(in_day);
  const auto m = duration_cast<minutes>(in_day - h);
  const auto s = duration_cast<seconds>(in_day - h - m);
  const auto rest = in_day - h - m - s;
  return LocalTime{int(date.year()),       unsigned(date.month()),     unsigned(date.day()),
                   unsigned(h.count()),    unsigned(m.count()),        unsigned(s.count()),
                   unsigned(rest.count())};
}

}  // namespace

Clock::Monotonic SystemClock::now() { return std::chrono::steady_clock::now(); }

Clock::Wall SystemClock::wall_now() { return std::chrono::system_clock::now(); }

LocalTime SystemClock::local_time() {
#ifdef _WIN32
  SYSTEMTIME parts{};
  ::GetLocalTime(&parts);
  return LocalTime{parts.wYear, parts.wMonth, parts.wDay, parts.wHour, parts.wMinute, parts.wSecond, parts.wMilliseconds};
#else
  const auto now = std::chrono::system_clock::now();
  const time_t seconds = std::chrono::system_clock::to_time_t(now);
  struct tm parts {};
  if (!::localtime_r(&seconds, &parts)) return civil(now.time_since_epoch());
  // The offset is added to the full reading because time_t carries no milliseconds: 12:00:00.250
  // UTC with an offset of 3600 gives 13:00:00.250.
  return civil(now.time_since_epoch() + std::chrono::seconds(parts.tm_gmtoff));
#endif
}

void SystemClock::sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

bool SystemClock::sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The condition is never true, so the wait gives false for time-out and stop alike, and the
  // token tells them apart.
  return !wake.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

void Wake::ring() {
  {
    // Though the flag is atomic, it is set under the mutex so that a ring cannot slip between a
    // sleeper's check and its wait.
    std::lock_guard lock(mutex_);
    rung_ = true;
  }
  changed_.notify_all();
}

std::uint64_t Clock::sleep_periods(std::chrono::nanoseconds period, std::uint64_t periods, std::stop_token stop,
                                   Wake& wake) {
  std::uint64_t slept = 0;
  while (slept < periods) {
    // The ring is checked only after a period, so an earlier one still costs a whole period.
    if (!sleep_for(period, stop)) return 0;
    ++slept;
    if (wake.rung()) break;
  }
  return slept;
}

std::uint64_t SystemClock::sleep_periods(std::chrono::nanoseconds period, std::uint64_t periods,
                                         std::stop_token stop, Wake& wake) {
  using std::chrono::steady_clock;
  if (periods == 0) return 0;
  // The divisions below need a period above zero.
  if (period <= std::chrono::nanoseconds::zero()) return Clock::sleep_periods(period, periods, stop, wake);
  const auto start = steady_clock::now();
  // A wait of more than a day is taken a day at a time, so that no deadline overflows.
  constexpr auto kLongest = std::chrono::hours(24);
  const std::uint64_t longest = std::uint64_t(kLongest / period) + 1;
  const auto end_of = [&](std::uint64_t n) { return start + period * std::int64_t(n); };
  std::unique_lock lock(wake.mutex_);
  bool rang = false;
  while (true) {
    const auto now = steady_clock::now();
    const std::uint64_t done = std::uint64_t((now - start) / period);
    if (periods != kForever && done >= periods) return periods;
    // With one-hour periods longest is 25, so 100 periods are waited for in steps to 25, 50, 75
    // and 100.
    const std::uint64_t target = periods == kForever || periods - done > longest ? done + longest : periods;
    rang = wake.changed_.wait_until(lock, stop, end_of(target), [&] { return wake.rung(); });
    if (stop.stop_requested()) return 0;
    if (rang) break;
  }
  // The sleep goes on to the end of the period the ring fell in.
  const std::uint64_t in = std::uint64_t((steady_clock::now() - start) / period) + 1;
  // With 10 s periods a ring at 25 s gives 2 + 1 = 3, so the sleep ends at 30 s; the cap covers a
  // ring noticed after the last period.
  const std::uint64_t slept = periods == kForever ? in : std::min(in, periods);
  // Released so that ring() on other threads does not block for the rest of the period.
  lock.unlock();
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock rest(mutex);
  never.wait_until(rest, stop, end_of(slept), [] { return false; });
  return stop.stop_requested() ? 0 : slept;
}

// 2024-01-01 00:00:00 UTC: a fixed, plausible wall time for tests that do not set one.
ManualClock::ManualClock()
    : ManualClock(Monotonic{} + std::chrono::hours(1), Wall{} + std::chrono::seconds(1704067200)) {}

ManualClock::ManualClock(Monotonic start, Wall wall_start) : now_(start), wall_(wall_start) {}

void ManualClock::advance(std::chrono::nanoseconds duration) {
  {
    std::lock_guard lock(mutex_);
    now_ += duration;
    wall_ += std::chrono::duration_cast<Wall::duration>(duration);
  }
  changed_.notify_all();
}

void ManualClock::set_wall(Wall wall) {
  std::lock_guard lock(mutex_);
  // Sleepers measure against the monotonic time, so a wall jump needs no notification.
  wall_ = wall;
}

void ManualClock::set_utc_offset(std::chrono::seconds offset) {
  std::lock_guard lock(mutex_);
  utc_offset_ = offset;
}

LocalTime ManualClock::local_time() {
  std::lock_guard lock(mutex_);
  return civil(wall_.time_since_epoch() + utc_offset_);
}

void ManualClock::set_auto_advance(bool on) {
  std::lock_guard lock(mutex_);
  auto_advance_ = on;
}

std::size_t ManualClock::sleepers() {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

Clock::Monotonic ManualClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

Clock::Wall ManualClock::wall_now() {
  std::lock_guard lock(mutex_);
  return wall_;
}

void ManualClock::sleep_for(std::chrono::nanoseconds duration) { sleep_for(duration, std::stop_token{}); }

bool ManualClock::sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (stop.stop_requested()) return false;
  if (auto_advance_) {
    now_ += duration;
    wall_ += std::chrono::duration_cast<Wall::duration>(duration);
    lock.unlock();
    changed_.notify_all();
    return true;
  }
  // The end is fixed on entry, so an advance made before this point does not count toward the
  // sleep.
  const Monotonic end = now_ + duration;
  ++sleepers_;
  // The result is the condition itself, so a sleep whose end was reached counts as complete even
  // if a stop came too.
  const bool reached = changed_.wait(lock, stop, [&] { return now_ >= end; });
  --sleepers_;
  return reached;
}

}  // namespace platform
