/*
 * Passes the module's engine calls on to the C functions of the native engine, which take no
 * instance and so act on one engine per process, and builds the window list from the platform
 * instead.
 */
#include "modules/visual_capture/native_engine.h"

#include "modules/visual_capture/targets.h"
#include "visual_engine/engine.h"

namespace visual_capture {
namespace {

VisualWindow window_of(std::uint64_t handle) { return reinterpret_cast<VisualWindow>(static_cast<std::uintptr_t>(handle)); }

}  // namespace

// Runs even when nothing was started or stop was already called.
NativeEngine::~NativeEngine() { visual_stop(); }

std::int32_t NativeEngine::start(std::uint64_t window, std::uint32_t pid, const VisualParams& params,
                                 const float* lut) {
  return visual_start(window_of(window), pid, &params, lut);
}

void NativeEngine::activate() { visual_activate(); }

void NativeEngine::stop() { visual_stop(); }

VisualStatusRecord NativeEngine::status() {
  // Zeroed, so fields left unwritten read as 0.
  VisualStatusRecord record{};
  visual_status(&record);
  return record;
}

std::int32_t NativeEngine::probe(std::uint64_t window, VisualProbeReport& report) {
  return visual_probe(window_of(window), &report);
}

std::vector<CaptureTarget> NativeEngine::targets() { return capture_targets(platform_.capture_desktop, platform_.processes); }

}  // namespace visual_capture
