#pragma once
// The display's colours: the Magnification API loaded by name (absent where the system has no
// Magnification.dll, as under wine) and the screen's gamma ramp (GetDC(nullptr),
// SetDeviceGammaRamp).

#include "platform/display_color.h"

namespace platform::win32 {

class Win32DisplayColor final : public DisplayColor {
 public:
  bool load_magnification() override;
  bool mag_initialize() override;
  bool mag_set_fullscreen_color_effect(const ColorMatrix& matrix) override;
  std::optional<DeviceContext> get_screen_dc() override;
  bool set_device_gamma_ramp(DeviceContext context, const GammaRamp& ramp) override;
  void release_dc(DeviceContext context) override;
  // GetDeviceGammaRamp: the ramp the screen has now.
  std::optional<GammaRamp> device_gamma_ramp(DeviceContext context);

 private:
  void* initialize_ = nullptr;
  void* set_effect_ = nullptr;
};

}  // namespace platform::win32
