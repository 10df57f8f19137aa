/*
 * Turns the settings into JSON text and back through two tables, one for the enum texts and one
 * pairing each key with a struct member. Reading and writing share the same record, so a key is
 * spelled once for both directions. Both tables are function-local statics, built on first use and
 * constant afterwards.
 */
#include "system_metrics/records.h"

namespace system_metrics {

// The unnamed pointer is never read; its type alone picks the overload, so a null one will do.
const json::Enum<Field>& json_enum(const Field*) {
  static const json::Enum<Field> variants{{Field::frames, "frames"}, {Field::cpu, "cpu"},         {Field::ram, "ram"},
                                          {Field::gpu, "gpu"},       {Field::gpu_temp, "gpuTemp"}, {Field::vram, "vram"},
                                          {Field::ping, "ping"}};
  return variants;
}

Settings default_settings() { return Settings{}; }

const json::Record<Settings>& json_record(const Settings*) {
  // A member added to Settings also needs a field here, or it takes part in operator== yet is left
  // out of the JSON. An explicit default has to keep step with the member's initialiser: with
  // clock_scale changed to 2 in the struct alone, a text without "clockScale" would still read as
  // 1.
  static const json::Record<Settings> record =
      json::Record<Settings>("Settings")
          .default_record(default_settings)
          .field("intervalMs", &Settings::interval_ms)
          .field("pingHost", &Settings::ping_host)
          .field("perCore", &Settings::per_core)
          .field("overlay", &Settings::overlay)
          .field("corner", &Settings::corner)
          .field("backgroundOpacity", &Settings::background_opacity)
          .field("font", &Settings::font)
          .field("fontSize", &Settings::font_size)
          .field("graph", &Settings::graph)
          .field("thresholdColors", &Settings::threshold_colors)
          .field("hideZoom", &Settings::hide_zoom)
          .field("holdOnly", &Settings::hold_only)
          .field("holdKey", &Settings::hold_key)
          .field("highlightLow", &Settings::highlight_low)
          .field("highlightDrop", &Settings::highlight_drop)
          .field("dropPercent", &Settings::drop_percent)
          .field("fpsWarning", &Settings::fps_warning)
          .field("fpsCritical", &Settings::fps_critical)
          .field("customX", &Settings::custom_x, json::default_value(std::nullopt))
          .field("customY", &Settings::custom_y, json::default_value(std::nullopt))
          .field("clockEnabled", &Settings::clock_enabled, json::default_value(false))
          .field("clockSeconds", &Settings::clock_seconds, json::default_value(false))
          .field("clockDate", &Settings::clock_date, json::default_value(false))
          .field("clockScale", &Settings::clock_scale, json::default_value(1.0f))
          .field("clockX", &Settings::clock_x, json::default_value(std::nullopt))
          .field("clockY", &Settings::clock_y, json::default_value(std::nullopt));
  return record;
}

std::string serialize_settings(const Settings& settings) { return json::write(settings); }
json::Result<Settings> deserialize_settings(std::string_view text) { return json::read<Settings>(text); }
// For settings already parsed as part of a larger document; no text is parsed again.
json::Result<Settings> settings_from_value(const json::Value& value) { return json::from_value<Settings>(value); }

}  // namespace system_metrics
