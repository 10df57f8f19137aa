#pragma once
// Update check, download and install.

#include <cstdint>
#include <optional>
#include <vector>

#include "shell/updater.h"

namespace updater {

struct UpdateState {
  bool busy = false;
  std::optional<shell::updater::FoundUpdate> checked;
  std::optional<std::vector<std::uint8_t>> package;  // downloaded and verified
};

}  // namespace updater
