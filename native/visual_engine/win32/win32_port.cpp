/*
 * Wires the port's parts together; clock_ must be declared before frames_ and port_, because both
 * are built from a reference to it.
 */
#include "visual_engine/win32/win32_port.h"

#include "visual_engine/test_frames.h"

namespace visual_engine::win32 {

Win32Port::Win32Port(Win32PortOptions options)
    : clock_(options.clock ? std::move(options.clock) : std::make_unique<Win32Clock>()),
      system_(options.test_frames),
      frames_(*clock_, test_pattern),
      presenter_(options.driver),
      port_{*clock_, system_, windows_, frames_, presenter_, compiler_, hook_} {}

}  // namespace visual_engine::win32
