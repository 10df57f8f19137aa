/*
 * Builds the parts of the port and joins them by reference in port_; the clock must exist before
 * the frame source that uses it.
 */
#include "motion_engine/win32/win32_port.h"

#include "motion_engine/test_frames.h"

namespace motion_engine::win32 {

Win32Port::Win32Port(Win32PortOptions options)
    : clock_(options.clock ? std::move(options.clock) : std::make_unique<visual_engine::win32::Win32Clock>()),
      system_(options.test_frames),
      frames_(*clock_, panning_pattern),
      gpu_(options.driver),
      port_{*clock_, system_, windows_, frames_, gpu_, compiler_} {}

}  // namespace motion_engine::win32
