#pragma once
// The Focus vignette.

namespace effects {

// Registered at start. Its Focus settings (off, radius 55, dim 35, "ellipse", at 50/50,
// softness 15) join it with the EffectsConfig record.
struct EffectsState {};

}  // namespace effects
