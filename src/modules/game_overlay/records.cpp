/*
 * Serializes a panel status to JSON text through json::write.
 */
#include "modules/game_overlay/records.h"

namespace game_overlay {

std::string serialize_panel_status(const GamePanelStatus& status) { return json::write(status); }

}  // namespace game_overlay
