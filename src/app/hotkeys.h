#pragma once
// The user's hotkeys and the one handler of every global shortcut.

#include "shell/app_handle.h"
#include "shell/shortcuts.h"

namespace app {

// Registered at start with all eight hotkey texts empty; the HotkeySettings join it with their
// record and set_hotkeys.
struct HotkeyState {};

// The global-shortcut service's handler for every pressed and released shortcut. What a press
// does (the six dispatched hotkeys, the emergency hide on "Ctrl+Shift+X", the recording rule)
// comes with the hotkey commands; until then a press does nothing.
void handle_hotkey(const shell::AppHandle& app, const shell::Shortcut& shortcut, shell::ShortcutState state);

}  // namespace app
