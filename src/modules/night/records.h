// Records of the Vision display filter and the night schedule: the apply_display_filter argument
// and reply, the schedule of "vision-night.json" and the night status reply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace night {

// The filter the page asks for. The initial values are the neutral filter, which changes nothing
// on screen. Read only; every field is required, and ranges are checked by apply_display_filter.
struct VisionSettings {
  float brightness = 100;
  float contrast = 100;
  float gamma = 1;
  float saturation = 100;
  float hue = 0;
  float temperature = 0;
  friend bool operator==(const VisionSettings&, const VisionSettings&) = default;
};

inline const json::Record<VisionSettings>& json_record(const VisionSettings*) {
  static const json::Record<VisionSettings> record = json::Record<VisionSettings>("VisionSettings")
                                                         .field("brightness", &VisionSettings::brightness)
                                                         .field("contrast", &VisionSettings::contrast)
                                                         .field("gamma", &VisionSettings::gamma)
                                                         .field("saturation", &VisionSettings::saturation)
                                                         .field("hue", &VisionSettings::hue)
                                                         .field("temperature", &VisionSettings::temperature);
  return record;
}

json::Result<VisionSettings> vision_settings_from_value(const json::Value& value);

// Whether Windows accepted the colour matrix and the gamma ramp. Written only.
struct FilterResult {
  bool colorEffect = false;
  bool gammaRamp = false;
  friend bool operator==(const FilterResult&, const FilterResult&) = default;
};

inline const json::Record<FilterResult>& json_record(const FilterResult*) {
  static const json::Record<FilterResult> record = json::Record<FilterResult>("FilterResult")
                                                       .field("colorEffect", &FilterResult::colorEffect)
                                                       .field("gammaRamp", &FilterResult::gammaRamp);
  return record;
}

std::string serialize_filter_result(bool colorEffect, bool gammaRamp);

// The night schedule; minutes after midnight, local time. Every field has its own default, so an
// empty object or array reads as the schedule in force before any file was loaded.
struct Settings {
  bool enabled = false;
  uint16_t start = 1320;
  uint16_t end = 420;
  float strength = 35;
  uint16_t ramp = 20;
  friend bool operator==(const Settings&, const Settings&) = default;
};

inline const json::Record<Settings>& json_record(const Settings*) {
  static const json::Record<Settings> record = json::Record<Settings>("Settings")
                                                   .field("enabled", &Settings::enabled, json::default_value(false))
                                                   .field("start", &Settings::start, json::default_value(1320))
                                                   .field("end", &Settings::end, json::default_value(420))
                                                   .field("strength", &Settings::strength, json::default_value(35.0f))
                                                   .field("ramp", &Settings::ramp, json::default_value(20));
  return record;
}

// The night_settings argument; errors carry no position.
json::Result<Settings> settings_from_value(const json::Value& value);
// The text of "vision-night.json"; errors carry their line and column.
json::Result<Settings> deserialize_settings(std::string_view text);
std::string serialize_settings(const Settings& settings);

// The reply of night_status, night_settings and night_pause. Written only.
struct NightStatus {
  Settings settings;
  bool active = false;
  bool paused = false;
  std::string message;
  friend bool operator==(const NightStatus&, const NightStatus&) = default;
};

inline const json::Record<NightStatus>& json_record(const NightStatus*) {
  static const json::Record<NightStatus> record = json::Record<NightStatus>("NightStatus")
                                                      .field("settings", &NightStatus::settings)
                                                      .field("active", &NightStatus::active)
                                                      .field("paused", &NightStatus::paused)
                                                      .field("message", &NightStatus::message);
  return record;
}

std::string serialize_status(const NightStatus& status);

}  // namespace night
