// The Focus vignette's settings: the set_visual_effects and game_panel_focus argument, the
// get_visual_effects reply and the "effects-update" and "effects-hidden" payloads.
#pragma once

#include <string>

#include "core/json/json.h"

namespace effects {

// The initial values are the default record. `shape` is a plain text ("ellipse", "circle" or
// "rectangle"); the Focus effect, not the reader, refuses other texts and out-of-range numbers.
struct EffectsConfig {
  bool focus = false;
  float focusRadius = 55;
  float dim = 35;
  std::string shape = "ellipse";
  float x = 50;
  float y = 50;
  float softness = 15;
  friend bool operator==(const EffectsConfig&, const EffectsConfig&) = default;
};

EffectsConfig default_config();

inline const json::Record<EffectsConfig>& json_record(const EffectsConfig*) {
  static const json::Record<EffectsConfig> record = json::Record<EffectsConfig>("EffectsConfig")
                                                        .default_record(default_config)
                                                        .field("focus", &EffectsConfig::focus)
                                                        .field("focusRadius", &EffectsConfig::focusRadius)
                                                        .field("dim", &EffectsConfig::dim)
                                                        .field("shape", &EffectsConfig::shape)
                                                        .field("x", &EffectsConfig::x)
                                                        .field("y", &EffectsConfig::y)
                                                        .field("softness", &EffectsConfig::softness);
  return record;
}

json::Result<EffectsConfig> config_from_value(const json::Value& value);
std::string serialize_config(const EffectsConfig& config);

}  // namespace effects
