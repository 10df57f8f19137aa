#pragma once
// What the two capture engines share between a start and its worker thread: the worker's start
// report with the starter's bounded wait, the join of the worker slot and the status text copy.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace engine_handshake {

class StartReport {
 public:
  // Before a worker starts: not reported, the result -1.
  void reset() {
    std::lock_guard lock(mutex_);
    ready_ = false;
    result_ = -1;
  }
  // The worker's result (0: it came up); wakes every waiter. A later report only changes the result.
  void report(std::int32_t result) {
    {
      std::lock_guard lock(mutex_);
      result_ = result;
      ready_ = true;
    }
    signal_.notify_all();
  }
  // The result once reported; nothing when `wait` ran out first.
  std::optional<std::int32_t> wait(std::chrono::nanoseconds wait) {
    using clock = std::chrono::steady_clock;
    const auto now = clock::now();
    // Saturate rather than overflow for very long waits.
    const auto deadline = wait >= clock::time_point::max() - now ? clock::time_point::max() : now + wait;
    std::unique_lock lock(mutex_);
    if (!signal_.wait_until(lock, deadline, [this] { return ready_; })) return std::nullopt;
    return result_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  bool ready_ = false;
  std::int32_t result_ = -1;
};

// Joins the worker in the slot, if any; a stop from the worker itself cannot wait for itself and
// lets it go instead.
inline void join_unless_self(std::thread& worker) {
  if (!worker.joinable()) return;
  if (worker.get_id() == std::this_thread::get_id()) {
    worker.detach();
    return;
  }
  worker.join();
}

// The text into a fixed field, cut to leave room for its terminating zero.
template <std::size_t N>
void copy_text(char (&field)[N], std::string_view text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace engine_handshake
