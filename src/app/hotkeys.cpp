#include "app/hotkeys.h"

namespace app {

void handle_hotkey(const shell::AppHandle&, const shell::Shortcut&, shell::ShortcutState) {
  // The hotkey handler's steps go here.
}

}  // namespace app
