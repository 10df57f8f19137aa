#pragma once
// The shell both capture engines share around their worker thread: the port in use, the worker
// slot with its stop and activation flags, the status record behind its mutex, and the start
// report the starter waits on for a bounded time. An engine adds its own start checks and its
// worker.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace engine_shell {

// How long a start waits for its worker's report.
inline constexpr std::chrono::nanoseconds default_start_wait = std::chrono::seconds(8);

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

// "<what> (0x80004001)"
inline std::string failure_text(std::string_view what, std::int32_t hr) {
  char code[16];
  std::snprintf(code, sizeof code, " (0x%08lX)", static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
  return std::string(what) + code;
}

// An engine's lifecycle over its port and status record (one with `code` and a `message` field).
// The engine's own start opens with end_last_run() and ends with launch(); its destructor calls
// stop(), since its worker runs on the whole engine.
template <class Port, class Status>
class Shell {
 public:
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The port the next start uses; null refuses every start.
  void install_port(Port* port) { port_.store(port); }
  Port* port() const { return port_.load(); }

  // Lets the worker show its output.
  void activate() { active_.exchange(true); }
  // Raises the stop, waits for a start in progress and joins the worker: it returns after the
  // worker's clean-up. A no-op with no worker.
  void stop() {
    stop_.exchange(true);
    active_.exchange(false);
    std::lock_guard start_lock(start_mutex_);
    join_unless_self(worker_);
  }
  Status status() {
    std::lock_guard lock(status_mutex_);
    return status_;
  }

  // For the worker.
  const std::atomic<bool>& stop_flag() const { return stop_; }
  const std::atomic<bool>& activation_flag() const { return active_; }
  // Stores the code and the text, cut to fit the record's message field.
  void set_status(std::string_view text, std::int32_t code) {
    std::lock_guard lock(status_mutex_);
    status_.code = code;
    copy_text(status_.message, text);
  }
  template <class F>
  void update_status(F&& change) {
    std::lock_guard lock(status_mutex_);
    change(status_);
  }
  void report_start(std::int32_t result) { report_.report(result); }
  // The engine's failure name with the code: "Visual capture stopped (0x8007000E)".
  std::string failure_text(std::int32_t hr) const { return engine_shell::failure_text(failure_name_, hr); }
  // A failing port call: its failure text with the code, then the code as the start's result.
  void report_failure(std::int32_t hr) {
    set_status(failure_text(hr), hr);
    report_start(hr);
  }

 protected:
  Shell(std::string_view failure_name, Port* port) : failure_name_(failure_name), port_(port) {}
  ~Shell() = default;

  // A start's first step: the start lock, to hold for the whole start, with the last run's worker
  // stopped and joined.
  [[nodiscard]] std::unique_lock<std::mutex> end_last_run() {
    std::unique_lock start_lock(start_mutex_);
    stop_.exchange(true);
    active_.exchange(false);
    join_unless_self(worker_);
    return start_lock;
  }

  // A start's last step: `body` on a new worker, then up to `wait` for its report. The reported
  // result, or -1 with the stop raised when the wait ran out first; the late worker stays in its
  // slot for the caller's stop to join. A thread that cannot be made raises the stop and throws.
  template <class Body>
  std::int32_t launch(Body&& body, std::chrono::nanoseconds wait) {
    report_.reset();
    stop_.exchange(false);
    try {
      worker_ = std::thread(std::forward<Body>(body));
    } catch (...) {
      stop_.exchange(true);
      throw;
    }
    const std::optional<std::int32_t> result = report_.wait(wait);
    if (!result) {
      stop_.exchange(true);
      return -1;
    }
    return *result;
  }

 private:
  std::string_view failure_name_;
  std::atomic<Port*> port_{nullptr};
  std::mutex start_mutex_;
  std::thread worker_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> active_{false};
  std::mutex status_mutex_;
  Status status_{};
  StartReport report_;
};

}  // namespace engine_shell
