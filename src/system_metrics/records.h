#pragma once
// The metrics, HUD and clock settings ("system-metrics.json", the settings commands, the `metrics`
// of a cloud copy) with their default record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace system_metrics {

// The metrics the HUD can show, written as their texts.
enum class Field { frames, cpu, ram, gpu, gpu_temp, vram, ping };
const json::Enum<Field>& json_enum(const Field*);

struct Settings {
  std::uint64_t interval_ms = 1000;
  std::string ping_host = "1.1.1.1";
  bool per_core = false;
  std::vector<Field> overlay = {Field::frames, Field::cpu, Field::gpu, Field::ram, Field::ping};
  std::string corner = "top-left";
  float background_opacity = 86;
  std::string font = "Segoe UI";
  float font_size = 12;
  bool graph = true;
  bool threshold_colors = true;
  bool hide_zoom = false;
  bool hold_only = false;
  std::string hold_key = "F12";
  bool highlight_low = true;
  bool highlight_drop = true;
  float drop_percent = 25;
  float fps_warning = 60;
  float fps_critical = 30;
  std::optional<float> custom_x;
  std::optional<float> custom_y;
  bool clock_enabled = false;
  bool clock_seconds = false;
  bool clock_date = false;
  float clock_scale = 1;
  std::optional<float> clock_x;
  std::optional<float> clock_y;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// The member initialisers above.
Settings default_settings();

// "struct Settings"; the clock fields and the custom positions have defaults of their own, every
// other missing field comes from the default record.
const json::Record<Settings>& json_record(const Settings*);
std::string serialize_settings(const Settings& settings);
json::Result<Settings> deserialize_settings(std::string_view text);
json::Result<Settings> settings_from_value(const json::Value& value);

}  // namespace system_metrics
