#pragma once
// The colours of the whole display: the Magnification API's full-screen colour effect
// (Magnification.dll loaded by name, MagInitialize, MagSetFullscreenColorEffect) and the gamma
// ramp of the screen's device context (GetDC with no window, SetDeviceGammaRamp, ReleaseDC).
// Both outlive the process that set them.

#include <array>
#include <cstdint>
#include <optional>

namespace platform {

// MAGCOLOREFFECT: 5 rows of 5 floats, row-major; a pixel (R, G, B, A, 1) multiplies it from the left.
using ColorMatrix = std::array<float, 25>;
// What SetDeviceGammaRamp takes: 256 entries of red, then of green, then of blue.
using GammaRamp = std::array<std::uint16_t, 768>;
using DeviceContext = std::uint64_t;

class DisplayColor {
 public:
  virtual ~DisplayColor() = default;
  // LoadLibraryW of "Magnification.dll" and GetProcAddress of "MagInitialize" and
  // "MagSetFullscreenColorEffect": true when the library and both entry points were found. The
  // library is never freed.
  virtual bool load_magnification() = 0;
  // Only after load_magnification answered true. Non-zero result as true.
  virtual bool mag_initialize() = 0;
  virtual bool mag_set_fullscreen_color_effect(const ColorMatrix& matrix) = 0;
  // GetDC(nullptr); nothing when there is no device context.
  virtual std::optional<DeviceContext> get_screen_dc() = 0;
  virtual bool set_device_gamma_ramp(DeviceContext context, const GammaRamp& ramp) = 0;
  virtual void release_dc(DeviceContext context) = 0;
};

}  // namespace platform
