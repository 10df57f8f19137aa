#pragma once
// The zoom module's engine in the program: the native visual engine's C functions over the host
// port on the platform, and the capture windows of the platform's desktop.

#include <optional>

#include "platform/platform.h"
#include "modules/visual_capture/visual_capture.h"
#ifndef _WIN32
#include "visual_engine/host/host_port.h"
#endif

namespace visual_capture {

class NativeEngine final : public Engine {
 public:
  // Installs its port into the process's engine.
  explicit NativeEngine(platform::Platform& platform);
  // Stops the engine (its worker runs on this port) and takes the port out again.
  ~NativeEngine() override;
  NativeEngine(const NativeEngine&) = delete;
  NativeEngine& operator=(const NativeEngine&) = delete;

  std::int32_t start(std::uint64_t window, std::uint32_t pid, const VisualParams& params, const float* lut) override;
  void activate() override;
  void stop() override;
  VisualStatusRecord status() override;
  std::int32_t probe(std::uint64_t window, VisualProbeReport& report) override;
  std::vector<CaptureTarget> targets() override;
#ifndef _WIN32
  // The last present the lens drew, for the test control channel.
  std::optional<visual_engine::host::DrawnPresent> last_drawn_present();
#endif

 private:
  platform::Platform& platform_;
#ifndef _WIN32
  // none on Windows yet (D3D11, Graphics Capture, composition): the engine answers E_NOTIMPL
  visual_engine::host::HostPort port_;
#endif
};

}  // namespace visual_capture
