#include "modules/hotkeys/hotkeys.h"
#include "modules/module.h"
#include "shell/app.h"

namespace hotkeys {
namespace {

void register_state(shell::Builder& builder, const modules::Needs&) { builder.manage<HotkeyState>(); }

// The fixed shortcuts; one that another program holds is dropped.
shell::Result<void> start(const shell::AppHandle& app, const modules::Needs&) {
  for (std::string_view shortcut : kFixedShortcuts) (void)app.shortcuts().register_shortcut(shortcut);
  return {};
}

// The panel toggles finish, and no new one starts.
void join(const shell::AppHandle& app) { app.state<HotkeyState>().panel_toggles.close_and_join(); }

}  // namespace

const modules::Descriptor descriptor{
    .name = "hotkeys", .register_state = register_state, .start = start, .join = join};

}  // namespace hotkeys
