#include "app/commands.h"

#include <vector>

#include "app/hotkeys.h"
#include "platform/platform.h"
#include "startup/startup.h"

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
      {"startup_set",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto window = args.window();
         auto enabled = args.boolean("enabled");
         if (args.failed()) return;
         auto& system = request.app.state<platform::Platform>();
         answer(request.reply, startup::startup_set(window->label(), *enabled, system.registry, system.processes));
       }},
      {"startup_status",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto window = args.window();
         if (args.failed()) return;
         auto& system = request.app.state<platform::Platform>();
         answer(request.reply, startup::startup_status(window->label(), system.registry, system.processes));
       }},
      {"set_hotkeys",
       [](shell::CommandRequest& request) {
         shell::Arguments args(request);
         auto settings = args.record<HotkeySettings>("settings", hotkey_settings_from_value);
         if (args.failed()) return;
         answer(request.reply, set_hotkeys(request.app, *settings));
       }},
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
