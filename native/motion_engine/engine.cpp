#include "motion_engine/engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "motion_engine/worker.h"

namespace motion_engine {

std::string failure_text(HResult hr) {
  char text[128];
  std::snprintf(text, sizeof text, "WGC capture stopped (0x%08lX)",
                static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
  return text;
}

Engine::~Engine() { stop(); }

void Engine::set_status(std::string_view text, std::int32_t code) {
  std::lock_guard lock(status_mutex_);
  status_.code = code;
  const std::size_t n = std::min(text.size(), sizeof status_.message - 1);
  std::memcpy(status_.message, text.data(), n);
  status_.message[n] = '\0';
}

void Engine::report_start(std::int32_t result) {
  {
    std::lock_guard lock(report_mutex_);
    start_result_ = result;
    ready_ = true;
  }
  report_signal_.notify_all();
}

void Engine::report_failure(HResult hr) {
  set_status(failure_text(hr), hr);
  report_start(hr);
}

namespace {

void join_unless_self(std::thread& worker) {
  if (!worker.joinable()) return;
  if (worker.get_id() == std::this_thread::get_id()) {
    worker.detach();  // a stop from the worker itself cannot wait for itself
    return;
  }
  worker.join();
}

}  // namespace

std::int32_t Engine::start(WindowId window, std::uint32_t pid, std::uint32_t source_fps, std::uint32_t mode,
                           std::chrono::nanoseconds wait) {
  std::lock_guard start_lock(start_mutex_);
  stop_.exchange(true);
  active_.exchange(false);
  join_unless_self(worker_);
  if (window == 0 || pid == 0) return -1;  // the last run's status stays
  {
    std::lock_guard lock(status_mutex_);
    status_ = MotionStatusRecord{};
  }
  {
    std::lock_guard lock(report_mutex_);
    ready_ = false;
    start_result_ = -1;
  }
  stop_.exchange(false);
  if (source_fps < 30 || source_fps > 240) source_fps = 60;
  if (mode > 4) mode = 2;
  Port* port = port_.load();
  if (port == nullptr) {
    report_failure(visual_engine::e_notimpl);
    return visual_engine::e_notimpl;
  }
  try {
    worker_ = std::thread([this, port, args = WorkerArgs{window, pid, source_fps, mode}] {
      MotionWorker worker(*this, *port, args);
      worker.run();
    });
  } catch (const std::system_error&) {
    stop_.exchange(true);
    return -1;
  }
  using clock = std::chrono::steady_clock;
  const auto now = clock::now();
  const auto deadline = wait >= clock::time_point::max() - now ? clock::time_point::max() : now + wait;
  std::unique_lock lock(report_mutex_);
  if (!report_signal_.wait_until(lock, deadline, [this] { return ready_; })) {
    stop_.exchange(true);  // the worker stays in its slot for the caller's stop to join
    return -1;
  }
  return start_result_;
}

void Engine::activate() { active_.exchange(true); }

void Engine::stop() {
  stop_.exchange(true);
  active_.exchange(false);
  std::lock_guard start_lock(start_mutex_);
  join_unless_self(worker_);
}

MotionStatusRecord Engine::status() {
  std::lock_guard lock(status_mutex_);
  return status_;
}

Engine& process_engine() {
  static Engine engine;
  return engine;
}

}  // namespace motion_engine

extern "C" {

int32_t motion_start(MotionWindow window, uint32_t pid, uint32_t sourceFps, uint32_t mode) {
  return motion_engine::process_engine().start(reinterpret_cast<motion_engine::WindowId>(window), pid, sourceFps,
                                               mode);
}

void motion_activate(void) { motion_engine::process_engine().activate(); }

void motion_stop(void) { motion_engine::process_engine().stop(); }

void motion_status(MotionStatusRecord* status) {
  if (status != nullptr) *status = motion_engine::process_engine().status();
}

}  // extern "C"
