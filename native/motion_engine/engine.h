#pragma once
// The engine's process-wide state behind the C functions of motion_engine.h, and the same
// operations on an engine of the caller's (tests run several, each over its own port).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "engine_handshake/handshake.h"
#include "motion_engine/motion_engine.h"
#include "motion_engine/port.h"

namespace motion_engine {

inline constexpr std::chrono::nanoseconds default_start_wait = std::chrono::seconds(8);

class Engine {
 public:
  Engine() = default;
  explicit Engine(Port* port) : port_(port) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();  // stops and joins a worker still there

  // The port the next start uses; null makes every start fail with E_NOTIMPL.
  void install_port(Port* port) { port_.store(port); }
  Port* port() const { return port_.load(); }

  std::int32_t start(WindowId window, std::uint32_t pid, std::uint32_t source_fps, std::uint32_t mode,
                     std::chrono::nanoseconds wait = default_start_wait);
  void activate();
  void stop();
  MotionStatusRecord status();

  // For the worker.
  const std::atomic<bool>& stop_flag() const { return stop_; }
  const std::atomic<bool>& activation_flag() const { return active_; }
  // set_motion_status: the code and the text cut to 255 bytes.
  void set_status(std::string_view text, std::int32_t code);
  template <class F>
  void update_status(F&& change) {
    std::lock_guard lock(status_mutex_);
    change(status_);
  }
  void report_start(std::int32_t result);
  // motion_report_failure: the failure text with the code, then the code as the start result.
  void report_failure(HResult hr);

 private:
  std::atomic<Port*> port_{nullptr};
  std::mutex start_mutex_;
  std::thread worker_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> active_{false};
  std::mutex status_mutex_;
  MotionStatusRecord status_{};
  engine_handshake::StartReport report_;
};

// The engine behind the C functions.
Engine& process_engine();

// "WGC capture stopped (0x80004001)"
std::string failure_text(HResult hr);

}  // namespace motion_engine
