#include "modules/visual_capture/native_engine.h"

#include <cstdio>

#include "modules/visual_capture/targets.h"
#include "visual_engine/engine.h"

namespace visual_capture {
namespace {

#ifndef _WIN32
void report_no_device(const std::string& reason) {
  std::fprintf(stderr, "the zoom lens draws nothing: %s; its frames go on without pictures\n", reason.c_str());
  std::fflush(stderr);
}
#endif

VisualWindow window_of(std::uint64_t handle) { return reinterpret_cast<VisualWindow>(static_cast<std::uintptr_t>(handle)); }

}  // namespace

#ifdef _WIN32
NativeEngine::NativeEngine(platform::Platform& platform) : platform_(platform) {}

NativeEngine::~NativeEngine() { visual_stop(); }
#else
NativeEngine::NativeEngine(platform::Platform& platform)
    : platform_(platform),
      port_(platform.capture_desktop, platform.displays, platform.processes,
            visual_engine::host::program_port_options(platform, report_no_device)) {
  visual_engine::process_engine().install_port(&port_.port());
}

NativeEngine::~NativeEngine() {
  visual_stop();
  visual_engine::Engine& engine = visual_engine::process_engine();
  if (engine.port() == &port_.port()) engine.install_port(nullptr);
}
#endif

std::int32_t NativeEngine::start(std::uint64_t window, std::uint32_t pid, const VisualParams& params,
                                 const float* lut) {
  return visual_start(window_of(window), pid, &params, lut);
}

void NativeEngine::activate() { visual_activate(); }

void NativeEngine::stop() { visual_stop(); }

VisualStatusRecord NativeEngine::status() {
  VisualStatusRecord record{};
  visual_status(&record);
  return record;
}

std::int32_t NativeEngine::probe(std::uint64_t window, VisualProbeReport& report) {
  return visual_probe(window_of(window), &report);
}

#ifndef _WIN32
std::optional<visual_engine::host::DrawnPresent> NativeEngine::last_drawn_present() {
  return port_.presenter().last_drawn_present();
}
#endif

std::vector<CaptureTarget> NativeEngine::targets() { return capture_targets(platform_.capture_desktop, platform_.processes); }

}  // namespace visual_capture
