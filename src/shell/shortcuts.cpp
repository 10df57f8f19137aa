/*
 * Parses shortcut texts into one canonical form and keeps the table of those registered. Every
 * call that takes a text goes through parse_shortcut first, so different spellings of a
 * combination meet in the same table entry. A key event comes in through deliver, which checks the
 * table and passes the event to the handler. One mutex guards the tables and the handler; parsing
 * needs no shared state and happens before it is taken.
 */
#include "shell/shortcuts.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace shell {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  // toupper is undefined for negative values, which a plain char may hold for non-ASCII text,
  // hence the cast.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

const std::map<std::string, std::uint8_t>& modifier_words() {
  static const std::map<std::string, std::uint8_t> words = {
      {"CTRL", kCtrl},        {"CONTROL", kCtrl},          {"CMDORCTRL", kCtrl},    {"CMDORCONTROL", kCtrl},
      {"COMMANDORCTRL", kCtrl}, {"COMMANDORCONTROL", kCtrl}, {"SHIFT", kShift},       {"ALT", kAlt},
      {"OPTION", kAlt},       {"SUPER", kSuper},           {"META", kSuper},        {"CMD", kSuper},
      {"COMMAND", kSuper},    {"WIN", kSuper},
  };
  return words;
}

// Maps each accepted upper-case spelling to its canonical name. "ESC" and "ESCAPE" both give
// "Escape", so Ctrl+Esc and Control+Escape compare equal and the second registration is refused as
// a duplicate.
const std::map<std::string, std::string>& key_words() {
  static const std::map<std::string, std::string> words = [] {
    std::map<std::string, std::string> w;
    for (char c = 'A'; c <= 'Z'; ++c) {
      w[std::string(1, c)] = std::string(1, c);
      w["KEY" + std::string(1, c)] = std::string(1, c);
    }
    for (char c = '0'; c <= '9'; ++c) {
      w[std::string(1, c)] = std::string(1, c);
      w["DIGIT" + std::string(1, c)] = std::string(1, c);
      // The short form means the numeric pad: "Num5" gives "Numpad5", a different key from "5" or
      // "Digit5".
      w["NUM" + std::string(1, c)] = "Numpad" + std::string(1, c);
      w["NUMPAD" + std::string(1, c)] = "Numpad" + std::string(1, c);
    }
    for (int n = 1; n <= 24; ++n) w["F" + std::to_string(n)] = "F" + std::to_string(n);
    const std::pair<const char*, const char*> named[] = {
        {"SPACE", "Space"},         {"TAB", "Tab"},
        {"ENTER", "Enter"},         {"RETURN", "Enter"},
        {"ESCAPE", "Escape"},       {"ESC", "Escape"},
        {"BACKSPACE", "Backspace"}, {"DELETE", "Delete"},
        {"DEL", "Delete"},          {"INSERT", "Insert"},
        {"HOME", "Home"},           {"END", "End"},
        {"PAGEUP", "PageUp"},       {"PAGEDOWN", "PageDown"},
        {"ARROWUP", "ArrowUp"},     {"UP", "ArrowUp"},
        {"ARROWDOWN", "ArrowDown"}, {"DOWN", "ArrowDown"},
        {"ARROWLEFT", "ArrowLeft"}, {"LEFT", "ArrowLeft"},
        {"ARROWRIGHT", "ArrowRight"}, {"RIGHT", "ArrowRight"},
        {"MINUS", "Minus"},         {"-", "Minus"},
        {"EQUAL", "Equal"},         {"=", "Equal"},
        {"BRACKETLEFT", "BracketLeft"}, {"[", "BracketLeft"},
        {"BRACKETRIGHT", "BracketRight"}, {"]", "BracketRight"},
        {"BACKSLASH", "Backslash"}, {"\\", "Backslash"},
        {"SEMICOLON", "Semicolon"}, {";", "Semicolon"},
        {"QUOTE", "Quote"},         {"'", "Quote"},
        {"BACKQUOTE", "Backquote"}, {"`", "Backquote"},
        {"COMMA", "Comma"},         {",", "Comma"},
        {"PERIOD", "Period"},       {".", "Period"},
        {"SLASH", "Slash"},         {"/", "Slash"},
        {"NUMPADADD", "NumpadAdd"}, {"NUMADD", "NumpadAdd"},
        {"NUMPADSUBTRACT", "NumpadSubtract"}, {"NUMSUBTRACT", "NumpadSubtract"},
        {"NUMPADMULTIPLY", "NumpadMultiply"}, {"NUMMULTIPLY", "NumpadMultiply"},
        {"NUMPADDIVIDE", "NumpadDivide"}, {"NUMDIVIDE", "NumpadDivide"},
        {"NUMPADDECIMAL", "NumpadDecimal"}, {"NUMDECIMAL", "NumpadDecimal"},
        {"NUMPADENTER", "NumpadEnter"}, {"NUMENTER", "NumpadEnter"},
        {"PRINTSCREEN", "PrintScreen"}, {"SCROLLLOCK", "ScrollLock"},
        {"PAUSE", "Pause"},         {"CAPSLOCK", "CapsLock"},
        {"NUMLOCK", "NumLock"},
    };
    for (auto [word, name] : named) w[word] = name;
    return w;
  }();
  return words;
}

}  // namespace

// The result parses back to the same shortcut. Modifiers 3 with key "Space" gives
// "Ctrl+Shift+Space", whatever order the user wrote them in.
std::string Shortcut::text() const {
  std::string out;
  if (modifiers & kCtrl) out += "Ctrl+";
  if (modifiers & kShift) out += "Shift+";
  if (modifiers & kAlt) out += "Alt+";
  if (modifiers & kSuper) out += "Super+";
  return out + key;
}

// Splits at each plus sign, then reads the parts from left to right. " ctrl + shift+space" gives
// the parts "ctrl", "shift" and "space", so modifiers 1 | 2 = 3 and key "Space". A key alone, such
// as "F8", is accepted with modifiers 0.
Result<Shortcut> parse_shortcut(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    // After a trailing plus, start equals the text's length; substr allows that and yields an
    // empty part, which is refused below.
    tokens.push_back(trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  const std::string quoted = "\"" + std::string(text) + "\"";
  Shortcut shortcut;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // Covers an empty text as well, since it splits into one empty part. The plus sign cannot name
    // a key: "Ctrl++" splits into "Ctrl" and two empty parts.
    if (tokens[i].empty()) return Failure{"Found empty token while parsing shortcut: " + quoted};
    std::string word = upper(tokens[i]);
    bool last = i + 1 == tokens.size();
    auto modifier = modifier_words().find(word);
    if (!last) {
      // A main key before the end stops here, as in "A+Ctrl" or "Ctrl+A+B".
      if (modifier == modifier_words().end()) {
        return Failure{"Invalid shortcut format: " + quoted +
                       ", a shortcut should have the modifiers first and only contain one main key"};
      }
      // A modifier given twice, or under two names, sets the same bit again and does no harm.
      shortcut.modifiers |= modifier->second;
      continue;
    }
    // A text of modifiers alone, such as "Ctrl+Shift", has no main key.
    if (modifier != modifier_words().end()) {
      return Failure{"Invalid shortcut format: " + quoted +
                     ", a shortcut should have the modifiers first and only contain one main key"};
    }
    auto key = key_words().find(word);
    if (key == key_words().end()) {
      return Failure{"Couldn't recognize \"" + std::string(tokens[i]) + "\" as a valid key for a shortcut"};
    }
    shortcut.key = key->second;
  }
  return shortcut;
}

void ShortcutService::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

// Only records the shortcut in the table; nothing here asks the system for the key.
Result<void> ShortcutService::register_shortcut(std::string_view text) {
  auto shortcut = parse_shortcut(text);
  if (!shortcut) return Failure{shortcut.error()};
  std::lock_guard lock(mutex_);
  if (registered_.count(*shortcut)) return Failure{"Shortcut already registered: " + shortcut->text()};
  if (held_elsewhere_.count(*shortcut)) {
    // Worded like the failure Win32Host::grab reports when the system refuses a key.
    return Failure{"Failed to register shortcut " + shortcut->text() + ": Hot key is already registered. (os error 1409)"};
  }
  registered_.insert(*shortcut);
  return {};
}

Result<void> ShortcutService::unregister_shortcut(std::string_view text) {
  auto shortcut = parse_shortcut(text);
  if (!shortcut) return Failure{shortcut.error()};
  std::lock_guard lock(mutex_);
  if (!registered_.erase(*shortcut)) return Failure{"Failed to unregister shortcut " + shortcut->text()};
  return {};
}

bool ShortcutService::is_registered(std::string_view text) const {
  auto shortcut = parse_shortcut(text);
  if (!shortcut) return false;
  std::lock_guard lock(mutex_);
  return registered_.count(*shortcut) != 0;
}

// A copy taken under the lock, ordered by modifier bits and then key name: Ctrl+B (1) comes before
// Shift+A (2).
std::vector<Shortcut> ShortcutService::registered() const {
  std::lock_guard lock(mutex_);
  return {registered_.begin(), registered_.end()};
}

// True means the shortcut is registered, even when no handler is set to hear it.
bool ShortcutService::deliver(const Shortcut& shortcut, ShortcutState state) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (!registered_.count(shortcut)) return false;
    // Copied so that it can run after the lock is released. A handler may call back into this
    // service, and the mutex is not recursive. An event past this point still reaches the old
    // handler if another is set meanwhile.
    handler = handler_;
  }
  if (handler) handler(shortcut, state);
  return true;
}

// A combination already registered stays registered and is still delivered; the mark only affects
// later registrations.
void ShortcutService::hold_elsewhere(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  held_elsewhere_.insert(shortcut);
}

}  // namespace shell
