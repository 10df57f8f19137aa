/*
 * Thin wrappers that read and write the night records through the json_record tables in records.h,
 * which supply the field names and defaults; the limits on filter and schedule values are not
 * checked on this path.
 */
#include "modules/night/records.h"

namespace night {

json::Result<VisionSettings> vision_settings_from_value(const json::Value& value) {
  return json::from_value<VisionSettings>(value);
}

std::string serialize_filter_result(bool colorEffect, bool gammaRamp) {
  return json::write(FilterResult{colorEffect, gammaRamp});
}

json::Result<Settings> settings_from_value(const json::Value& value) { return json::from_value<Settings>(value); }

json::Result<Settings> deserialize_settings(std::string_view text) { return json::read<Settings>(text); }

std::string serialize_settings(const Settings& settings) { return json::write(settings); }

std::string serialize_status(const NightStatus& status) { return json::write(status); }

}  // namespace night
