#pragma once
// Per-game display modes.

#include <string>

#include "screenfit/records.h"

namespace screenfit {

// Registered at start with no applied session and a free apply lock; the setup step's ScreenFit
// start loads the profiles. The session and the locks join it with the ScreenFit module.
struct ScreenFitState {
  Profiles profiles;
  std::string message;
  bool automatic = false;
};

}  // namespace screenfit
