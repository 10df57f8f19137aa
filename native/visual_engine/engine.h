#pragma once
// The engine's process-wide state behind the C functions of visual_engine.h, and the same
// operations on an engine of the caller's (tests run several, each over its own port).

#include <chrono>
#include <cstdint>

#include "engine_shell/engine_shell.h"
#include "visual_engine/port.h"
#include "visual_engine/status_texts.h"
#include "visual_engine/visual_engine.h"

namespace visual_engine {

using engine_shell::default_start_wait;

// The shell's status text is bounded to 160 bytes (at most 159 kept).
class Engine : public engine_shell::Shell<Port, VisualStatusRecord> {
 public:
  Engine() : Engine(nullptr) {}
  explicit Engine(Port* port) : Shell(text::capture_stopped, port) {}
  ~Engine() { stop(); }  // joins a worker still there

  std::int32_t start(WindowId window, std::uint32_t pid, const VisualParams* params, const float* lut,
                     std::chrono::nanoseconds wait = default_start_wait);
  // The probe over the installed port; with none, an emptied report and -1.
  std::int32_t probe(WindowId window, VisualProbeReport* report);
};

// The engine behind the C functions.
Engine& process_engine();

// The probe's answer for one window, from the port alone.
std::int32_t probe_window(Port& port, WindowId window, VisualProbeReport* report);

}  // namespace visual_engine
