#pragma once
// The zoom settings record with its default record, and the zoom engine's reply records: its
// status, the windows it can capture and the diagnostics of one window before a start.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/color_lut/records.h"
#include "core/json/json.h"

namespace visual_capture {

// "zoom-visuals.json", the reply of get_zoom_settings and the `config` argument of the zoom commands.
// The member initialisers are the default record. Ranges are the zoom module's to test; the readers
// accept any value of the right JSON type.
struct Config {
  bool zoom = false;
  std::string mode = "ellipse";
  std::string anchor = "center";
  std::string trigger = "hold";
  std::string hotkey = "F8";
  float scale = 2;
  float width = 40;
  float height = 45;
  float x = 50;
  float y = 50;
  float duration = 160;
  float sharpness = 0;
  float shadows = 0;
  float release_duration = 160;
  float clarity = 0;
  float halo_guard = 75;
  float vibrance = 0;
  float shadow_temperature = 0;
  float highlight_temperature = 0;
  float highlights = 0;
  float lut_strength = 0;
  std::optional<color_lut::Lut> lut;
  std::string compare_hotkey = "F10";
  bool wheel_zoom = false;
  float wheel_step = 0.25f;
  std::string cycle_hotkey = "F9";
  std::vector<float> zoom_steps = {1.5f, 2, 3};
  bool arrow_zoom = false;
  float arrow_speed = 1;
  std::string border_color = "#f06469";
  float border_width = 0;
  float outside_dim = 0;
  float feather = 0;
  bool lens_crosshair = false;
  float white_limit = 100;
  float white_balance = 0;
  float edge_glow = 0;
  friend bool operator==(const Config&, const Config&) = default;
};

Config default_config();

// "struct Config"; every missing field comes from the default record, so no length text.
const json::Record<Config>& json_record(const Config*);

// Compact text, the 37 keys in declaration order.
std::string serialize_config(const Config& config);
// Settings-file text ("zoom-visuals.json", the `zoom` of a cloud copy); positioned errors.
json::Result<Config> deserialize_zoom_config(std::string_view text);
// The `config` argument of save_zoom_settings and start_visual_capture.
json::Result<Config> config_from_value(const json::Value& value);

// Reply of get_visual_capture_status.
struct VisualStatus {
  bool running = false;
  bool visible = false;
  bool zooming = false;
  std::uint64_t frames = 0;
  double fps = 0;
  double age_ms = 0;
  float scale = 0;  // 0.0 before the engine's first start
  std::int32_t error = 0;
  std::string message;
};
const json::Record<VisualStatus>& json_record(const VisualStatus*);
std::string serialize_status(const VisualStatus& status);

// One window the zoom engine can capture; frame_targets lists the same record.
struct CaptureTarget {
  std::string id;  // the window handle as unsigned decimal text
  std::uint32_t pid = 0;
  std::string title;
  std::string process;  // image file name, empty when the process cannot be opened
};
const json::Record<CaptureTarget>& json_record(const CaptureTarget*);
std::string serialize_target(const CaptureTarget& target);

// Reply of visual_preflight.
struct PreflightReport {
  bool can_start = false;
  bool supported = false;
  bool primary = false;
  bool sdr = false;
  bool borderless = false;
  bool focused = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string gpu;
  std::vector<std::string> warnings;
};
const json::Record<PreflightReport>& json_record(const PreflightReport*);
std::string serialize_preflight(const PreflightReport& report);

}  // namespace visual_capture
