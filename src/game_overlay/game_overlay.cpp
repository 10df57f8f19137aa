/*
 * Parses a decimal window id completely before taking the lock, so rejected text leaves the
 * remembered window untouched.
 */
#include "game_overlay/game_overlay.h"

#include <cstdint>
#include <limits>

namespace game_overlay {

void remember_game_window(PanelState& panel, std::string_view id) {
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  if (id.empty()) return;
  std::uint64_t value = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap to a different id.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return;
    value = value * 10 + digit;
  }
  std::lock_guard lock(panel.game_window_lock);
  panel.game_window = value;
}

}  // namespace game_overlay
