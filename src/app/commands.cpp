#include "app/commands.h"

#include <vector>

namespace app {

const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
  if (name.size() < kShortestCommandName || name.size() > kLongestCommandName) return nullptr;
  for (const CommandRow& row : table) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

bool dispatch(std::span<const CommandRow> table, shell::CommandRequest& request) {
  const CommandRow* row = find_command(table, request.command);
  if (!row) return false;
  if (row->runs == Runs::ui) {
    row->on_ui(request);
  } else {
    shell::spawn_command(request, row->as_task);
  }
  return true;
}

std::span<const CommandRow> command_table() {
  // One row per command, grouped by the module that owns the operation. A row is added by the
  // change that builds its operation.
  static const std::vector<CommandRow> table = {
      // Application core: crosshair, running games, HUD and export, hotkeys, experience, binding,
      // start with Windows.
      // Metrics, HUD overlays and the in-game panel.
      // Frame-rate capture.
      // Vision effects and capture engines.
      // Game boost and ScreenFit.
      // Online services.
  };
  return table;
}

bool invoke_handler(shell::CommandRequest& request) { return dispatch(command_table(), request); }

}  // namespace app
