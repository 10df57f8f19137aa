// Global shortcuts of the win32 host: hot keys (RegisterHotKey) of the host's message-only
// window, on the UI thread. The system tells a hot key's press (WM_HOTKEY) but never its release,
// so the handler hears presses only; one held down is not repeated.

#include <algorithm>
#include <map>

#include "platform/win32/handle.h"
#include "shell/host_win32.h"

namespace shell::detail {

// Turns a parsed shortcut into a system hot key and a press of that key back into a shortcut. grab
// translates the key name and the modifiers, picks a free number, registers it with the system and
// records the pair in hot_keys_. hot_key looks a pressed number up in that list and hands its
// shortcut to the shortcut service, while release and release_all give keys back and drop their
// entries. hot_keys_ is used without a lock, so these calls belong on one thread.
std::uint32_t virtual_key_of(std::string_view key) {
  if (key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9'))) {
    return static_cast<std::uint32_t>(key[0]);
  }
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int n = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 24 ? VK_F1 + static_cast<std::uint32_t>(n - 1) : 0;
  }
  // The ten digit codes of the numeric pad follow each other, so "Numpad7" becomes VK_NUMPAD0 + 7.
  if (key.size() == 7 && key.substr(0, 6) == "Numpad" && key[6] >= '0' && key[6] <= '9') {
    return VK_NUMPAD0 + static_cast<std::uint32_t>(key[6] - '0');
  }
  // The names must match the canonical ones that key_words in shortcuts.cpp produces. A key added
  // there without a code here still parses, but grab then refuses it.
  static const std::map<std::string_view, std::uint32_t> named = {
      {"Space", VK_SPACE},         {"Tab", VK_TAB},
      {"Enter", VK_RETURN},        {"Escape", VK_ESCAPE},
      {"Backspace", VK_BACK},      {"Delete", VK_DELETE},
      {"Insert", VK_INSERT},       {"Home", VK_HOME},
      {"End", VK_END},             {"PageUp", VK_PRIOR},
      {"PageDown", VK_NEXT},       {"ArrowUp", VK_UP},
      {"ArrowDown", VK_DOWN},      {"ArrowLeft", VK_LEFT},
      {"ArrowRight", VK_RIGHT},    {"Minus", VK_OEM_MINUS},
      {"Equal", VK_OEM_PLUS},      {"BracketLeft", VK_OEM_4},
      {"BracketRight", VK_OEM_6},  {"Backslash", VK_OEM_5},
      {"Semicolon", VK_OEM_1},     {"Quote", VK_OEM_7},
      {"Backquote", VK_OEM_3},     {"Comma", VK_OEM_COMMA},
      {"Period", VK_OEM_PERIOD},   {"Slash", VK_OEM_2},
      {"NumpadAdd", VK_ADD},       {"NumpadSubtract", VK_SUBTRACT},
      {"NumpadMultiply", VK_MULTIPLY}, {"NumpadDivide", VK_DIVIDE},
      {"NumpadDecimal", VK_DECIMAL},
      // the system gives both Enter keys one code
      {"NumpadEnter", VK_RETURN},
      {"PrintScreen", VK_SNAPSHOT}, {"ScrollLock", VK_SCROLL},
      {"Pause", VK_PAUSE},         {"CapsLock", VK_CAPITAL},
      {"NumLock", VK_NUMLOCK},
  };
  auto it = named.find(key);
  return it == named.end() ? 0 : it->second;
}

namespace {

// The service's bits differ from the system's, so each is translated by itself: kCtrl is 1, which
// is MOD_ALT to RegisterHotKey.
UINT modifiers_of(const Shortcut& shortcut) {
  UINT modifiers = MOD_NOREPEAT;
  if (shortcut.modifiers & kCtrl) modifiers |= MOD_CONTROL;
  if (shortcut.modifiers & kShift) modifiers |= MOD_SHIFT;
  if (shortcut.modifiers & kAlt) modifiers |= MOD_ALT;
  if (shortcut.modifiers & kSuper) modifiers |= MOD_WIN;
  return modifiers;
}

// A program's hot key ids run from 1 to 0xBFFF.
constexpr int kLastHotKeyId = 0xBFFF;

}  // namespace

// A combination another program holds fails with its system text: "… (os error 1409)".
Result<void> Win32Host::grab(const Shortcut& shortcut) {
  const std::string failed = "Failed to register shortcut " + shortcut.text() + ": ";
  HWND target = messages_.load();
  if (!applying_now() || !target) return Failure{failed + "the event loop is not running"};
  const std::uint32_t key = virtual_key_of(shortcut.key);
  if (key == 0) return Failure{failed + "the key has no virtual-key code"};
  int number = 0;
  // Takes the lowest number no entry uses: with 1 and 3 taken the new key gets 2. Numbers of
  // released keys are used again.
  for (int candidate = 1; candidate <= kLastHotKeyId && number == 0; ++candidate) {
    const bool taken = std::any_of(hot_keys_.begin(), hot_keys_.end(), [&](const HotKey& k) { return k.number == candidate; });
    if (!taken) number = candidate;
  }
  if (number == 0) return Failure{failed + "no hot key id is left"};
  if (!::RegisterHotKey(target, number, modifiers_of(shortcut), key)) {
    return Failure{failed + platform::win32::last_error().message};
  }
  // Recorded only once the system has granted the key, so release never gives back a number that
  // was refused.
  hot_keys_.push_back({shortcut, number});
  return {};
}

void Win32Host::release(const Shortcut& shortcut) {
  auto found = std::find_if(hot_keys_.begin(), hot_keys_.end(), [&](const HotKey& k) { return k.shortcut == shortcut; });
  if (found == hot_keys_.end()) return;
  // Without a window there is nothing to unregister from, but the entry still goes.
  if (HWND target = messages_.load()) ::UnregisterHotKey(target, found->number);
  hot_keys_.erase(found);
}

void Win32Host::release_all() {
  HWND target = messages_.load();
  for (const HotKey& key : hot_keys_) {
    if (target) ::UnregisterHotKey(target, key.number);
  }
  hot_keys_.clear();
}

void Win32Host::hot_key(int number) {
  auto found = std::find_if(hot_keys_.begin(), hot_keys_.end(), [&](const HotKey& k) { return k.number == number; });
  // A press may already be queued when its key is released; its number is then no longer found and
  // the press is dropped.
  if (found == hot_keys_.end()) return;
  // A copy, because the handler may register or release shortcuts, which would leave a reference
  // into hot_keys_ dangling.
  const Shortcut shortcut = found->shortcut;
  (void)core_.shortcuts.deliver(shortcut, ShortcutState::Pressed);
}

}  // namespace shell::detail
