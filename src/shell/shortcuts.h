#pragma once
// The global-shortcut service: a text such as "Ctrl+Shift+Space" parsed into modifiers and one
// key, a table of registered shortcuts, and one program-wide handler for pressed and released.

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace shell {

enum Modifier : std::uint8_t { kCtrl = 1, kShift = 2, kAlt = 4, kSuper = 8 };

struct Shortcut {
  std::uint8_t modifiers = 0;
  std::string key;  // canonical key name: "A", "7", "F8", "Space", "Tab", "ArrowUp", …

  // "Ctrl+Shift+Alt+Super+Key" with the modifiers present, in that order
  std::string text() const;
  auto operator<=>(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

// Modifiers first, then one key, joined by "+", in any letter case, blanks around each part
// ignored. Modifiers: Ctrl/Control, Shift, Alt/Option, Super/Meta/Cmd/Command/Win,
// CmdOrCtrl/CommandOrControl. Keys: letters, digits, F1–F24, Space, Tab, Enter, Escape,
// Backspace, Delete, Insert, Home, End, PageUp, PageDown, the arrows (also Up/Down/Left/Right),
// punctuation, numeric pad and lock keys.
Result<Shortcut> parse_shortcut(std::string_view text);

class ShortcutService {
 public:
  using Handler = std::function<void(const Shortcut&, ShortcutState)>;

  void set_handler(Handler handler);

  Result<void> register_shortcut(std::string_view text);
  Result<void> unregister_shortcut(std::string_view text);
  bool is_registered(std::string_view text) const;  // false for a text that does not parse
  std::vector<Shortcut> registered() const;

  // Delivers a key event to the handler when the shortcut is registered; false otherwise. The
  // host calls it on the UI thread.
  bool deliver(const Shortcut& shortcut, ShortcutState state);

  // Headless host: marks a combination as held by another program, so that registering it fails
  // as on the system.
  void hold_elsewhere(const Shortcut& shortcut);

 private:
  mutable std::mutex mutex_;
  std::set<Shortcut> registered_;
  std::set<Shortcut> held_elsewhere_;
  Handler handler_;
};

}  // namespace shell
