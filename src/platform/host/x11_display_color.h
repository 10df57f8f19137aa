#pragma once
// The colours of an X server's screen, for the desktop host: the gamma ramp of every CRTC that
// shows a picture (RandR 1.2), in the CRTC's own ramp size.
//
// X has no full-screen colour matrix. Of the Magnification effect it takes what a ramp can carry:
// a matrix whose channels do not mix, each output channel a scale of its own input plus an offset
// (Vision's temperature, contrast and brightness, and so the night's warmth); one that mixes them
// (saturation, hue) is refused as not applied and leaves no matrix on screen. Each CRTC then shows
// original(ramp(matrix(value))): the matrix's curves first, the Vision ramp, and last the ramp the
// CRTC had before this program first changed it (a calibration, another program's warmth),
// resampled from the 256 entries to the CRTC's size. A call counts as accepted when every CRTC it
// changed reads back what was set.
//
// The originals lie in the state file "x11-gamma" (display, CRTC, size, red, green, blue), kept
// before a CRTC is first changed, so that a process killed with a filter on screen leaves them to
// the reset of the next start. The identity matrix with the linear ramp puts each CRTC's original
// back exactly and forgets it; a CRTC this program never changed is left alone.

#include <array>
#include <mutex>
#include <optional>

#include "platform/display_color.h"
#include "platform/host/state_folder.h"
#include "platform/host/x11_randr.h"

namespace platform::host {

// A colour matrix that does not mix channels, as three curves: output c = scale[c] × input c +
// offset[c] (an opaque pixel's alpha of 1 counted into the offset).
struct ChannelCurves {
  std::array<double, 3> scale{1, 1, 1};
  std::array<double, 3> offset{0, 0, 0};
  bool identity() const;
};
// Nothing when the matrix mixes channels.
std::optional<ChannelCurves> channel_curves(const ColorMatrix& matrix);
// What a CRTC whose original ramp is `original` (its own size) shows for the curves and the
// 256-entry ramp; the original itself for the identity and the linear ramp.
GammaChannels crtc_ramp(const GammaChannels& original, const ChannelCurves& curves, const GammaRamp& ramp);

class X11DisplayColor final : public DisplayColor {
 public:
  // screen must outlive this.
  X11DisplayColor(RandrScreen& screen, StateFolder folder);

  // The colour effect is there while a CRTC that shows a picture takes ramps.
  bool load_magnification() override;
  bool mag_initialize() override;
  bool mag_set_fullscreen_color_effect(const ColorMatrix& matrix) override;
  std::optional<DeviceContext> get_screen_dc() override;
  bool set_device_gamma_ramp(DeviceContext context, const GammaRamp& ramp) override;
  void release_dc(DeviceContext context) override;

 private:
  bool takes_ramps();
  // Every CRTC shows the curves and the ramp; whether each read back what was set.
  bool show();
  std::optional<GammaChannels> original_of(const Records& saved, std::uint32_t crtc, std::uint16_t size) const;
  bool keep_original(std::uint32_t crtc, const GammaChannels& original);
  void forget_original(std::uint32_t crtc);

  RandrScreen& screen_;
  StateFolder folder_;
  std::mutex mutex_;
  ChannelCurves curves_;
  GammaRamp ramp_;
};

}  // namespace platform::host
