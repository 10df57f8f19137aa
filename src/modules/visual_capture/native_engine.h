#pragma once
// The zoom module's engine in the program: the native visual engine's C functions, over the port
// this system installed into the process's engine, and the capture windows of the platform's
// desktop.

#include "platform/platform.h"
#include "modules/visual_capture/visual_capture.h"

namespace visual_capture {

class NativeEngine final : public Engine {
 public:
  explicit NativeEngine(platform::Platform& platform) : platform_(platform) {}
  // Stops the engine: its worker must not outlive the module.
  ~NativeEngine() override;
  NativeEngine(const NativeEngine&) = delete;
  NativeEngine& operator=(const NativeEngine&) = delete;

  std::int32_t start(std::uint64_t window, std::uint32_t pid, const VisualParams& params, const float* lut) override;
  void activate() override;
  void stop() override;
  VisualStatusRecord status() override;
  std::int32_t probe(std::uint64_t window, VisualProbeReport& report) override;
  std::vector<CaptureTarget> targets() override;

 private:
  platform::Platform& platform_;
};

}  // namespace visual_capture
