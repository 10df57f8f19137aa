/*
 * Supplies the default settings and converts settings from and to JSON through the record in the
 * header.
 */
#include "modules/effects/records.h"

namespace effects {

EffectsConfig default_config() { return EffectsConfig{}; }

json::Result<EffectsConfig> config_from_value(const json::Value& value) {
  return json::from_value<EffectsConfig>(value);
}

std::string serialize_config(const EffectsConfig& config) { return json::write(config); }

}  // namespace effects
