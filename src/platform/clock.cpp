#include "platform/clock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include <thread>

namespace platform {
namespace {

// The civil date and time of a count of time since 1970 taken as local time.
LocalTime civil(std::chrono::system_clock::duration since_epoch) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(since_epoch);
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
  return civil(now.time_since_epoch() + std::chrono::seconds(parts.tm_gmtoff));
#endif
}

void SystemClock::sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

bool SystemClock::sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  return !wake.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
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
  const Monotonic end = now_ + duration;
  ++sleepers_;
  const bool reached = changed_.wait(lock, stop, [&] { return now_ >= end; });
  --sleepers_;
  return reached;
}

}  // namespace platform
