/*
 * Binds the settings and sample records to the JSON library, with the field tables in the header
 * deciding names and defaults. Compact forms return a new string, while pretty forms write into a
 * caller's writer.
 */
#include "modules/system_metrics/records.h"

namespace system_metrics {

// Supplies the header's member initialisers as the default record for reading.
Settings default_settings() { return Settings{}; }

std::string serialize_settings(const Settings& settings) { return json::write(settings); }

void serialize_settings_pretty(json::Writer& writer, const Settings& settings) {
  json::Codec<Settings>::write(writer, settings);
}

json::Result<Settings> deserialize_settings(std::string_view text) { return json::read<Settings>(text); }

json::Result<Settings> settings_from_value(const json::Value& value) { return json::from_value<Settings>(value); }

std::string serialize_sample(const Sample& sample) { return json::write(sample); }

void serialize_sample_pretty(json::Writer& writer, const Sample& sample) { json::Codec<Sample>::write(writer, sample); }

json::Result<Sample> sample_from_value(const json::Value& value) { return json::from_value<Sample>(value); }

}  // namespace system_metrics
