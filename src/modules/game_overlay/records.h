// The game_panel_state reply. Written only, compact.
#pragma once

#include <string>

#include "modules/effects/records.h"
#include "core/json/json.h"

namespace game_overlay {

struct GamePanelStatus {
  bool full = false;       // last opened in full mode
  bool crosshair = false;  // the crosshair window "overlay" is visible
  bool hud = false;        // the HUD is switched on
  effects::EffectsConfig focus;
  friend bool operator==(const GamePanelStatus&, const GamePanelStatus&) = default;
};

inline const json::Record<GamePanelStatus>& json_record(const GamePanelStatus*) {
  static const json::Record<GamePanelStatus> record = json::Record<GamePanelStatus>("GamePanelStatus")
                                                          .field("full", &GamePanelStatus::full)
                                                          .field("crosshair", &GamePanelStatus::crosshair)
                                                          .field("hud", &GamePanelStatus::hud)
                                                          .field("focus", &GamePanelStatus::focus);
  return record;
}

std::string serialize_panel_status(const GamePanelStatus& status);

}  // namespace game_overlay
