#pragma once
// The engine's process-wide state behind the C functions of visual_engine.h, and the same
// operations on an engine of the caller's (tests run several, each over its own port).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

#include "engine_handshake/handshake.h"
#include "visual_engine/port.h"
#include "visual_engine/visual_engine.h"

namespace visual_engine {

inline constexpr std::chrono::nanoseconds default_start_wait = std::chrono::seconds(8);

class Engine {
 public:
  Engine() = default;
  explicit Engine(Port* port) : port_(port) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();  // stops and joins a worker still there

  // The port the next start and probe use; null refuses every start.
  void install_port(Port* port) { port_.store(port); }
  Port* port() const { return port_.load(); }

  std::int32_t start(WindowId window, std::uint32_t pid, const VisualParams* params, const float* lut,
                     std::chrono::nanoseconds wait = default_start_wait);
  void activate();
  void stop();
  VisualStatusRecord status();
  std::int32_t probe(WindowId window, VisualProbeReport* report);

  // For the worker.
  const std::atomic<bool>& stop_flag() const { return stop_; }
  const std::atomic<bool>& activation_flag() const { return active_; }
  // Stores the text bounded to 160 bytes (at most 159 kept) with its code.
  void set_status(std::string_view text, std::int32_t code);
  template <class F>
  void update_status(F&& change) {
    std::lock_guard lock(status_mutex_);
    change(status_);
  }
  void report_start(std::int32_t result);

 private:
  std::atomic<Port*> port_{nullptr};
  std::mutex start_mutex_;
  std::thread worker_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> active_{false};
  std::mutex status_mutex_;
  VisualStatusRecord status_{};
  engine_handshake::StartReport report_;
};

// The engine behind the C functions.
Engine& process_engine();

// "Visual capture stopped (0x8007000E)"
std::string failure_text(HResult hr);

// The probe's answer for one window, from the port alone.
std::int32_t probe_window(Port& port, WindowId window, VisualProbeReport* report);

}  // namespace visual_engine
