/*
 * Swaps the user's global shortcuts and turns a pressed one into its action. set_hotkeys checks
 * the new texts first, then holds the settings lock while it unregisters the old ones, registers
 * the new ones and, last of all, stores the settings; restore undoes a swap that stopped half-way.
 * handle_hotkey copies the stored texts under the same lock and acts on the first that equals the
 * pressed shortcut. Both sides compare parsed shortcuts rather than strings.
 */
#include "modules/hotkeys/hotkeys.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "modules/activity/activity.h"
#include "modules/crosshair/crosshair.h"
#include "modules/emergency/emergency.h"
#include "modules/experience/experience.h"
#include "core/unicode/unicode.h"
#include "modules/visual_capture/visual_capture.h"
#include "shell/window_labels.h"

namespace hotkeys {

namespace {

std::string trimmed(std::string_view text) { return std::string(unicode::trim_white_space(text)); }

// Texts are compared as the shortcuts the service's parser makes of their trimmed form; a text
// that does not parse, the empty one included, equals nothing.
std::optional<shell::Shortcut> shortcut_of(std::string_view text) {
  auto parsed = shell::parse_shortcut(unicode::trim_white_space(text));
  if (!parsed) return std::nullopt;
  return *parsed;
}

bool denotes(std::string_view text, const shell::Shortcut& shortcut) {
  auto parsed = shortcut_of(text);
  return parsed && *parsed == shortcut;
}

// The setup registers these for the whole session; set_hotkeys never takes them away.
bool is_fixed(const shell::Shortcut& shortcut) {
  // Compared as shortcuts, so a user's text for the same keys counts as fixed even with white
  // space around it.
  return std::any_of(kFixedShortcuts.begin(), kFixedShortcuts.end(),
                     [&](std::string_view fixed) { return denotes(fixed, shortcut); });
}

// The pointers lead into s, so s must outlive the array; set_hotkeys keeps it in place by holding
// the settings lock.
std::array<const std::string*, 8> all_texts(const HotkeySettings& s) {
  return {&s.velk, &s.crosshair, &s.hide_overlays, &s.fps, &s.quick_panel, &s.full_panel, &s.replay, &s.screenshot};
}

void escape_into(std::string& out, std::string_view text) {
  for (char c : text) {
    // Where char is signed, the bytes of Cyrillic UTF-8 text are negative and would pass for
    // control characters in the test below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char code[12];
          std::snprintf(code, sizeof code, "\\u{%x}", byte);
          out += code;
        } else {
          out += c;
        }
    }
  }
}

// The registrations undone after a failure, in order; the texts of the steps that failed.
std::vector<std::string> restore(shell::ShortcutService& shortcuts, const std::vector<std::string>& to_unregister,
                                 const std::vector<std::string>& to_register) {
  std::vector<std::string> errors;
  // New registrations go first, because an old text may need a shortcut that a new one has just
  // taken. A failed step is noted and the remaining ones still run.
  for (const std::string& text : to_unregister) {
    if (auto r = set_shortcut_registration(shortcuts, text, false); !r) errors.push_back(r.error());
  }
  for (const std::string& text : to_register) {
    if (auto r = set_shortcut_registration(shortcuts, text, true); !r) errors.push_back(r.error());
  }
  return errors;
}

void toggle_panel(const shell::AppHandle& app, bool full) {
  // The shortcut handler never waits for window work.
  app.state<HotkeyState>().panel_toggles.start([app, full] { (void)game_overlay::toggle_panel(app, full); });
}

void toggle_main_window(const shell::AppHandle& app) {
  auto main = app.window(shell::labels::kMain);
  if (!main) return;
  auto visible = main->is_visible();
  // A failed visibility query counts as hidden, so the press then shows the window. Focus is asked
  // for only after a successful show.
  if (visible && *visible) {
    (void)main->hide();
  } else if (main->show()) {
    (void)main->set_focus();
  }
}

void toggle_crosshair_overlay(const shell::AppHandle& app) {
  auto overlay = app.window(shell::labels::kCrosshair);
  if (!overlay) return;
  auto visible = overlay->is_visible();
  // A failed query counts as hidden here too. The event goes out only after the change succeeded,
  // so the main window is not told of a state that was never reached.
  const bool show = !(visible && *visible);
  if (!crosshair::set_overlay_window_visible(app, show)) return;
  (void)app.emit_to(shell::labels::kMain, "overlay-visibility-changed", json::Value(show));
}

}  // namespace

std::array<std::string, 6> app_hotkey_texts(const HotkeySettings& s) {
  return {trimmed(s.velk), trimmed(s.crosshair),   trimmed(s.hide_overlays),
          trimmed(s.fps),  trimmed(s.quick_panel), trimmed(s.full_panel)};
}

std::optional<std::string> validate_app_hotkeys(std::span<const std::string, 6> texts) {
  std::vector<shell::Shortcut> seen;
  for (const std::string& raw : texts) {
    const std::string text = trimmed(raw);
    if (text.empty()) continue;
    auto shortcut = shell::parse_shortcut(text);
    if (!shortcut) return "Некорректное сочетание: " + text;
    if (std::find(seen.begin(), seen.end(), *shortcut) != seen.end()) return "Дубликат горячей клавиши: " + text;
    seen.push_back(*shortcut);
  }
  return std::nullopt;
}

shell::Result<void> set_shortcut_registration(shell::ShortcutService& shortcuts, std::string_view text,
                                              bool registered) {
  return registered ? shortcuts.register_shortcut(text) : shortcuts.unregister_shortcut(text);
}

// Two errors, a and b"c, give ["a", "b\"c"]; the quotes and escapes keep a comma inside an error
// from looking like a separator.
std::string restore_errors_text(const std::vector<std::string>& errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    escape_into(out, errors[i]);
    out += '"';
  }
  return out + "]";
}

shell::Result<void> set_hotkeys(const shell::AppHandle& app, const HotkeySettings& settings) {
  const std::array<std::string, 6> next = app_hotkey_texts(settings);
  // Checked before the lock and before any registration changes, so a bad text leaves everything
  // as it was.
  if (auto fault = validate_app_hotkeys(next)) return shell::failure(*fault);
  // A main key of the zoom, or the HUD hold key while the HUD shows only while it is held.
  if (auto clash = visual_capture::check_hotkey_conflicts(app, {next.begin(), next.end()}); !clash) return clash;

  // Held to the end of the function, so two calls cannot mix their registrations and the handler
  // sees either the old texts or the new ones.
  auto stored = app.state<HotkeyState>().settings.lock();
  if (!stored) return shell::failure(kHotkeyStateBusy);
  shell::ShortcutService& shortcuts = app.shortcuts();

  // Every stored text the service holds, once per shortcut; the fixed ones stay with the setup.
  std::vector<std::string> previous;
  std::vector<shell::Shortcut> previous_shortcuts;
  for (const std::string* field : all_texts(**stored)) {
    const std::string text = trimmed(*field);
    auto shortcut = shortcut_of(text);
    // A text the service does not hold is left out: unregistering it could fail the whole swap,
    // and a restore would register something that was not there before.
    if (!shortcut || is_fixed(*shortcut) || !shortcuts.is_registered(text)) continue;
    // Validation covers only six of the eight texts, so replay or screenshot may repeat one of
    // them; the shortcut must be taken off once.
    if (std::find(previous_shortcuts.begin(), previous_shortcuts.end(), *shortcut) != previous_shortcuts.end()) {
      continue;
    }
    previous_shortcuts.push_back(*shortcut);
    previous.push_back(text);
  }

  std::vector<std::string> unregistered;
  for (const std::string& text : previous) {
    if (auto r = set_shortcut_registration(shortcuts, text, false); !r) {
      return shell::failure("Не удалось снять " + text + ": " + r.error() +
                            ". Восстановление: " + restore_errors_text(restore(shortcuts, {}, unregistered)));
    }
    // Only texts really taken off are listed, so a restore does not register again the one that
    // refused to go.
    unregistered.push_back(text);
  }

  std::vector<std::string> registered;
  for (const std::string& text : next) {
    // An empty text is a hotkey switched off. The others have all passed validation, so
    // shortcut_of has a value for them below.
    if (text.empty()) continue;
    // A fixed shortcut the setup holds already reaches the handler.
    if (is_fixed(*shortcut_of(text)) && shortcuts.is_registered(text)) continue;
    if (auto r = set_shortcut_registration(shortcuts, text, true); !r) {
      return shell::failure("Не удалось зарегистрировать " + text + ": " + r.error() +
                            ". Восстановление: " + restore_errors_text(restore(shortcuts, registered, unregistered)));
    }
    // A fixed shortcut skipped above never enters this list, so a restore cannot take it away from
    // the setup.
    registered.push_back(text);
  }

  **stored = settings;
  return {};
}

void handle_hotkey(const shell::AppHandle& app, const shell::Shortcut& shortcut, shell::ShortcutState state) {
  // A poisoned lock leaves every text empty, so only the emergency combination acts.
  HotkeySettings texts;
  // The copy lets the lock go at the end of this statement, so the actions below run without
  // holding it.
  if (auto stored = app.state<HotkeyState>().settings.lock()) texts = **stored;
  auto is = [&](const std::string& text) { return denotes(text, shortcut); };
  const bool emergency = denotes(kEmergencyShortcut, shortcut);

  // A recording field is waiting for these keys; only the emergency hide may act.
  if (experience::binding_recording_active(app) && !is(texts.hide_overlays) && !emergency) return;
  // A press and its release both arrive here; acting on both would switch a window on and straight
  // off again.
  if (state == shell::ShortcutState::Released) return;

  // Ahead of the user's texts: a dispatched text equal to it must not take the emergency hide away.
  if (emergency) {
    emergency::emergency_hide_shortcut_form(app);
  } else if (is(texts.quick_panel)) {
    toggle_panel(app, is(texts.full_panel));
  } else if (is(texts.full_panel)) {
    toggle_panel(app, true);
  } else if (is(texts.velk)) {
    toggle_main_window(app);
  } else if (is(texts.fps)) {
    (void)game_overlay::set_fps_overlay_visible(app, !app.state<game_overlay::PanelState>().fps_overlay.load());
  } else if (is(texts.crosshair)) {
    toggle_crosshair_overlay(app);
  } else if (is(texts.hide_overlays)) {
    emergency::emergency_hide_shortcut_form(app);
  }
}

std::optional<std::array<std::string, 6>> dispatched_hotkey_texts(const shell::AppHandle& app) {
  // The result holds its own trimmed strings, so it stays usable after a later set_hotkeys
  // replaces the settings.
  auto stored = app.state<HotkeyState>().settings.lock();
  if (!stored) return std::nullopt;
  return app_hotkey_texts(**stored);
}

}  // namespace hotkeys
