#pragma once
// The Focus vignette.

#include "effects/records.h"

namespace effects {

struct EffectsState {
  EffectsConfig config = default_config();
};

}  // namespace effects
