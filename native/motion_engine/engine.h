#pragma once
// The engine's process-wide state behind the C functions of motion_engine.h, and the same
// operations on an engine of the caller's (tests run several, each over its own port).

#include <chrono>
#include <cstdint>

#include "engine_shell/engine_shell.h"
#include "motion_engine/motion_engine.h"
#include "motion_engine/port.h"
#include "motion_engine/status_texts.h"

namespace motion_engine {

using engine_shell::default_start_wait;

// The shell's status text is cut to 255 bytes; a start without a port fails with E_NOTIMPL.
class Engine : public engine_shell::Shell<Port, MotionStatusRecord> {
 public:
  Engine() : Engine(nullptr) {}
  explicit Engine(Port* port) : Shell(text::capture_stopped, port) {}
  ~Engine() { stop(); }  // joins a worker still there

  std::int32_t start(WindowId window, std::uint32_t pid, std::uint32_t source_fps, std::uint32_t mode,
                     std::chrono::nanoseconds wait = default_start_wait);
};

// The engine behind the C functions.
Engine& process_engine();

}  // namespace motion_engine
