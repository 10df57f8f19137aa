#pragma once
// The user's hotkeys and the one handler of every global shortcut.

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json/json.h"
#include "shell/app_handle.h"
#include "shell/guarded.h"
#include "shell/result.h"
#include "shell/shortcuts.h"
#include "shell/thread_group.h"
#include "modules/module.h"

namespace hotkeys {

// Registered at every start, in this order; one that fails (held by another program) is dropped.
inline constexpr std::array<std::string_view, 6> kFixedShortcuts = {
    "Ctrl+Shift+C", "Ctrl+Shift+F", "Ctrl+Shift+O", "Ctrl+Shift+X", "Ctrl+Shift+Space", "Ctrl+Shift+Tab"};

// The user's eight hotkey texts, owned by the page and pushed whole with set_hotkeys; kept in
// memory only, exactly as received. The first six are the dispatched ones; replay and screenshot
// are only stored.
struct HotkeySettings {
  std::string velk;           // shows or hides the main window
  std::string crosshair;      // shows or hides the crosshair overlay
  std::string hide_overlays;  // the emergency hide
  std::string fps;            // switches the HUD
  std::string quick_panel;    // the in-game panel, compact
  std::string full_panel;     // the in-game panel, full
  std::string replay;
  std::string screenshot;
  friend bool operator==(const HotkeySettings&, const HotkeySettings&) = default;
};

inline const json::Record<HotkeySettings>& json_record(const HotkeySettings*) {
  static const json::Record<HotkeySettings> record =
      json::Record<HotkeySettings>("HotkeySettings")
          .field("velk", &HotkeySettings::velk)
          .field("crosshair", &HotkeySettings::crosshair)
          .field("hideOverlays", &HotkeySettings::hide_overlays)
          .field("fps", &HotkeySettings::fps)
          .field("quickPanel", &HotkeySettings::quick_panel, json::default_value(std::string()))
          .field("fullPanel", &HotkeySettings::full_panel, json::default_value(std::string()))
          .field("replay", &HotkeySettings::replay)
          .field("screenshot", &HotkeySettings::screenshot);
  return record;
}

inline json::Result<HotkeySettings> hotkey_settings_from_value(const json::Value& value) {
  return json::from_value<HotkeySettings>(value);
}

// The emergency hide's fixed combination; it acts whatever the settings hold.
inline constexpr std::string_view kEmergencyShortcut = "Ctrl+Shift+X";

inline constexpr std::string_view kHotkeyStateBusy = "Hotkey state занят";

// Short-lived threads that open or close the in-game panel, one per press, so the shortcut
// handler never waits for the panel.
using PanelToggles = shell::ThreadGroup;

// Registered at start with all eight texts empty; replaced as a whole by each successful
// set_hotkeys.
struct HotkeyState {
  shell::Guarded<HotkeySettings> settings;
  PanelToggles panel_toggles;
};

// The six dispatched texts trimmed of surrounding white space, in the order velk, crosshair,
// hideOverlays, fps, quickPanel, fullPanel. The form in which every hotkey text is registered,
// unregistered and compared, and what the HUD and zoom key checks test their keys against.
std::array<std::string, 6> app_hotkey_texts(const HotkeySettings& settings);

// The first fault of the six texts, walked in field order (each trimmed, an empty one skipped):
// "Некорректное сочетание: {text}" for a text the shortcut parser refuses, "Дубликат горячей
// клавиши: {text}" for a later text of a shortcut already seen.
std::optional<std::string> validate_app_hotkeys(std::span<const std::string, 6> texts);

// Registers or unregisters one text with the global-shortcut service; the failure is the
// service's own text.
shell::Result<void> set_shortcut_registration(shell::ShortcutService& shortcuts, std::string_view text,
                                              bool registered);

// The failed restore steps' texts as a bracketed list of quoted texts: [] when there were none.
std::string restore_errors_text(const std::vector<std::string>& errors);

// Validates, swaps the registrations and stores the settings; on any failure the stored settings
// and, after the restore, the registrations stay the previous ones. The six fixed shortcuts of the
// setup stay registered whatever the settings hold.
shell::Result<void> set_hotkeys(const shell::AppHandle& app, const HotkeySettings& settings);

// The global-shortcut service's handler for every pressed and released shortcut: during a
// key-binding recording only hideOverlays and the emergency combination act. A press of
// "Ctrl+Shift+X" is the emergency hide whatever the settings hold; any other press carries out the
// first of quickPanel, fullPanel, velk, fps, crosshair and hideOverlays that it equals. Reports
// nothing.
void handle_hotkey(const shell::AppHandle& app, const shell::Shortcut& shortcut, shell::ShortcutState state);

// The six dispatched hotkey texts, trimmed, for the modules that check their keys against them;
// nothing when the settings' lock is found poisoned.
std::optional<std::array<std::string, 6>> dispatched_hotkey_texts(const shell::AppHandle& app);

// The module in the program's start and exit (module.cpp).
extern const modules::Descriptor descriptor;

}  // namespace hotkeys
