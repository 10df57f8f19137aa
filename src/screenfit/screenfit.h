#pragma once
// Per-game display modes.

#include <string>

namespace screenfit {

// Registered at start with no profiles, no applied session and a free apply lock; the profiles
// are loaded by the setup step's ScreenFit start. Profiles and session join it with their records.
struct ScreenFitState {
  std::string message;
  bool automatic = false;
};

}  // namespace screenfit
