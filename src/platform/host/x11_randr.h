#pragma once
// The outputs of an X server, their modes and the CRTCs that show them, through RandR 1.2 or
// later (xcb-randr), for the desktop host's displays and colours. The layout is read afresh for
// every question, as the system's enumerations are; a change is one request sequence under a
// server grab, as xrandr makes it. Its own connection, safe to share between threads (xcb is).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct xcb_connection_t xcb_connection_t;

namespace platform::host {

struct RandrMode {
  std::uint32_t id = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint32_t dot_clock = 0;  // Hz
  std::uint16_t htotal = 0;
  std::uint16_t vtotal = 0;
  std::uint32_t flags = 0;  // XCB_RANDR_MODE_FLAG_*
};

struct RandrCrtc {
  std::uint32_t id = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 0;  // as shown: rotated, transformed
  std::uint16_t height = 0;
  std::uint32_t mode = 0;  // 0: off
  std::uint16_t rotation = 1;
  std::vector<std::uint32_t> outputs;
  std::uint16_t gamma_size = 0;
};

struct RandrOutput {
  std::uint32_t id = 0;
  std::string name;          // the connector: "DP-1", "HDMI-A-0", the dummy driver's "DUMMY0"
  std::string monitor_name;  // from the EDID; empty without one
  bool connected = false;
  std::uint32_t crtc = 0;  // 0: shows nothing
  std::vector<std::uint32_t> modes;
};

struct RandrLayout {
  std::uint32_t timestamp = 0;
  std::uint32_t config_timestamp = 0;
  std::uint32_t primary = 0;  // output; 0 when none is named
  std::uint16_t screen_width = 0, screen_height = 0;
  std::uint32_t mm_width = 0, mm_height = 0;
  std::uint16_t min_width = 0, min_height = 0, max_width = 0, max_height = 0;
  std::uint8_t depth = 24;  // the root window's
  std::vector<RandrOutput> outputs;  // the server's order
  std::vector<RandrCrtc> crtcs;
  std::vector<RandrMode> modes;

  const RandrOutput* output(std::string_view name) const;
  const RandrCrtc* crtc(std::uint32_t id) const;
  const RandrMode* mode(std::uint32_t id) const;
};

// The refresh rate of the mode's timings in hertz, as xrandr computes it: a double-scan mode
// counts its lines twice, an interlaced one half; 0 without timings (Xvfb's mode).
double refresh_rate(const RandrMode& mode);
// Whether the rotation turns the picture on its side (90 or 270 degrees).
bool turned(std::uint16_t rotation);
// The monitor's name from the descriptors of an EDID block; empty when it names none.
std::string edid_monitor_name(const std::vector<std::uint8_t>& edid);

struct GammaChannels {
  std::vector<std::uint16_t> red, green, blue;
  friend bool operator==(const GammaChannels&, const GammaChannels&) = default;
};

class RandrScreen {
 public:
  // display_name empty: $DISPLAY.
  explicit RandrScreen(const std::string& display_name = {});
  ~RandrScreen();
  RandrScreen(const RandrScreen&) = delete;
  RandrScreen& operator=(const RandrScreen&) = delete;

  // Connected, and the server speaks RandR 1.2 or later.
  bool usable() const { return connection_ != nullptr; }
  // The display as named to the connection ($DISPLAY's value when none was given).
  const std::string& display_name() const { return display_name_; }

  std::optional<RandrLayout> layout();
  // Shows `mode` on the CRTC with its outputs, place and rotation, the screen grown first or
  // shrunk after so that it holds every CRTC. False when the server refused.
  bool set_crtc_mode(const RandrLayout& layout, std::uint32_t crtc, std::uint32_t mode);
  std::optional<GammaChannels> gamma(std::uint32_t crtc);
  bool set_gamma(std::uint32_t crtc, const GammaChannels& channels);

 private:
  xcb_connection_t* connection_ = nullptr;
  std::uint32_t root_ = 0;
  std::uint8_t depth_ = 24;
  std::uint32_t edid_atom_ = 0;
  std::string display_name_;
  // One change at a time from this process: each reads the timestamps the last one left.
  std::mutex change_mutex_;
};

}  // namespace platform::host
