#pragma once
// The display's colour matrix and gamma ramp, and the physical monitors behind each display with
// their DDC/CI answers, kept in the state folder so that they outlive the process that set them
// (as they do on Windows) and a later start or a test sees what a killed process left.
//
// "display-color": the last matrix and ramp that were set ("matrix" and "ramp" records; none
// means the identity matrix and the linear ramp), and the switches that make the facility fail:
//   "no-library"      Magnification.dll or one of its two entry points is missing
//   "init-fails"      MagInitialize answers 0
//   "matrix-refused"  MagSetFullscreenColorEffect answers 0
//   "ramp-refused"    SetDeviceGammaRamp answers 0
//   "no-dc"           GetDC(nullptr) gives no device context
// "display-color-calls": every call, in order: name and outcome.
//
// "ddc": the physical monitors of each display device ("monitor" records in order, each with
// whether it accepts VCP writes), and per device "count-fails" or "open-fails".
// "ddc-calls": every SetVCPFeature ("set", device, index, code, value, outcome) and
// DestroyPhysicalMonitors ("destroy", device, count).

#include <optional>
#include <string>
#include <string_view>

#include "platform/display_color.h"
#include "platform/host/displays.h"
#include "platform/host/state_folder.h"
#include "platform/monitor_control.h"

namespace platform::host {

struct SimulatedDisplayColor {
  std::optional<ColorMatrix> matrix;  // nothing: never set since the state folder was made
  std::optional<GammaRamp> ramp;
};

SimulatedDisplayColor read_display_color(const StateFolder& folder);
void set_display_color_switch(const StateFolder& folder, std::string_view name, bool on);

class HostDisplayColor final : public DisplayColor {
 public:
  explicit HostDisplayColor(StateFolder folder);

  bool load_magnification() override;
  bool mag_initialize() override;
  bool mag_set_fullscreen_color_effect(const ColorMatrix& matrix) override;
  std::optional<DeviceContext> get_screen_dc() override;
  bool set_device_gamma_ramp(DeviceContext context, const GammaRamp& ramp) override;
  void release_dc(DeviceContext context) override;

 private:
  bool switched(std::string_view name) const;
  void record_call(std::string_view name, bool outcome) const;
  // Keeps what was set unless the refusal switch is on; the call and its outcome recorded.
  bool store(std::string_view call, std::string_view refusal, Record record) const;
  StateFolder folder_;
};

class HostMonitorControl final : public MonitorControl {
 public:
  HostMonitorControl(StateFolder folder, Displays& displays);

  std::optional<std::uint32_t> physical_monitor_count(MonitorHandle monitor) override;
  std::optional<std::vector<PhysicalMonitor>> physical_monitors(MonitorHandle monitor, std::uint32_t count) override;
  bool set_vcp_feature(PhysicalMonitorHandle monitor, std::uint8_t code, std::uint32_t value) override;
  bool destroy_physical_monitors(std::span<const PhysicalMonitor> monitors) override;

 private:
  std::optional<std::string> device_of(MonitorHandle monitor);
  StateFolder folder_;
  Displays& displays_;
};

}  // namespace platform::host
