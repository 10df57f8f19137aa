#pragma once
// The displays of an X server, for the desktop host (RandR 1.2 or later).
//
// A display device is an output: named by its connector ("DP-1", the dummy driver's "DUMMY0"),
// described by its monitor's name from the EDID, else by the connector's; attached to the desktop
// while a CRTC shows it. Connected outputs without a CRTC are listed as not attached, the others
// not at all. The primary output (RandR's, else the first attached) comes first, then the
// server's order.
//
// Its modes are the output's RandR modes in the server's order: the size as shown (turned with
// the CRTC's rotation), the refresh rate from the mode's timings rounded to whole hertz, the
// screen's depth in bits per pixel (32 for depth 24, as Windows counts it), the CRTC's rotation
// as the orientation, interlaced from the mode's flags. The current mode is the CRTC's.
//
// A change sets the output's CRTC to the first listed mode of that size and rate: the one it
// shows, or the one it showed before this program last changed it, when either matches; place and
// rotation stay, and the screen is resized around the CRTCs as xrandr does. X keeps nothing
// across its restart, so every change is temporary whatever the flags ask. The driver's scaling
// has no common control in RandR: a mode that asks to stretch or centre is refused
// (DISP_CHANGE_BADMODE), and so is another rotation or depth. The mode an output showed before a
// change lies in the state file "x11-modes", for the process that changes it back (the watchdog,
// or the next start after it was killed).
//
// The monitors are the attached outputs at their CRTC's place and size; their work area is the
// whole monitor, their scale factor 1; an output's RandR id is its monitor handle.

#include <string>

#include "platform/displays.h"
#include "platform/host/state_folder.h"
#include "platform/host/x11_randr.h"

namespace platform::host {

class X11Displays final : public Displays {
 public:
  // screen must outlive this.
  X11Displays(RandrScreen& screen, StateFolder folder);

  std::vector<DisplayDevice> devices() override;
  std::optional<DisplayMode> current_mode(std::string_view device) override;
  std::vector<DisplayMode> modes(std::string_view device) override;
  std::int32_t change_mode(std::string_view device, const DisplayMode& mode, std::uint32_t flags) override;
  std::vector<Monitor> monitors() override;
  std::optional<Monitor> monitor_from_point(Point point, MonitorDefault fallback) override;
  std::optional<Monitor> monitor_from_rect(const Rect& rect, MonitorDefault fallback) override;

 private:
  std::optional<std::uint32_t> mode_before_change(const std::string& output);
  void remember_mode_before_change(const std::string& output, std::uint32_t mode);
  RandrScreen& screen_;
  StateFolder folder_;
};

// RandR's rounded rate, as the mode lists give it.
std::uint32_t whole_hertz(const RandrMode& mode);

}  // namespace platform::host
