/*
 * Puts an engine's start behind plain C functions. A start ends the last run, puts its arguments
 * in range and hands a worker to the shell's launch(); the C functions all act on the one engine
 * of process_engine().
 */
#include "motion_engine/engine.h"

#include <system_error>

#include "motion_engine/worker.h"

namespace motion_engine {

std::int32_t Engine::start(WindowId window, std::uint32_t pid, std::uint32_t source_fps, std::uint32_t mode,
                           std::chrono::nanoseconds wait) {
  const auto start_lock = end_last_run();
  // Returning before update_status() is what keeps that status readable.
  if (window == 0 || pid == 0) return -1;  // the last run's status stays
  update_status([](MotionStatusRecord& s) { s = MotionStatusRecord{}; });
  // 29, 241 and 0 all become 60; 30 and 240 are kept.
  if (source_fps < 30 || source_fps > 240) source_fps = 60;
  if (mode > 4) mode = 2;
  Port* port = this->port();
  if (port == nullptr) {
    report_failure(visual_engine::e_notimpl);
    return visual_engine::e_notimpl;
  }
  try {
    return launch(
        [this, port, args = WorkerArgs{window, pid, source_fps, mode}] {
          MotionWorker worker(*this, *port, args);
          worker.run();
        },
        wait);
  } catch (const std::system_error&) {
    return -1;
  }
}

Engine& process_engine() {
  // Built on the first call, without a port.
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
