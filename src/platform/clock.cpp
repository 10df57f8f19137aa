#include "platform/clock.h"

#include <thread>

namespace platform {

Clock::Monotonic SystemClock::now() { return std::chrono::steady_clock::now(); }

Clock::Wall SystemClock::wall_now() { return std::chrono::system_clock::now(); }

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
