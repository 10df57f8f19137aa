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
  engine_handshake::copy_text(status_.message, text);
}

void Engine::report_start(std::int32_t result) { report_.report(result); }

void Engine::report_failure(HResult hr) {
  set_status(failure_text(hr), hr);
  report_start(hr);
}

std::int32_t Engine::start(WindowId window, std::uint32_t pid, std::uint32_t source_fps, std::uint32_t mode,
                           std::chrono::nanoseconds wait) {
  std::lock_guard start_lock(start_mutex_);
  stop_.exchange(true);
  active_.exchange(false);
  engine_handshake::join_unless_self(worker_);
  if (window == 0 || pid == 0) return -1;  // the last run's status stays
  {
    std::lock_guard lock(status_mutex_);
    status_ = MotionStatusRecord{};
  }
  report_.reset();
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
  const std::optional<std::int32_t> result = report_.wait(wait);
  if (!result) {
    stop_.exchange(true);  // the worker stays in its slot for the caller's stop to join
    return -1;
  }
  return *result;
}

void Engine::activate() { active_.exchange(true); }

void Engine::stop() {
  stop_.exchange(true);
  active_.exchange(false);
  std::lock_guard start_lock(start_mutex_);
  engine_handshake::join_unless_self(worker_);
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
