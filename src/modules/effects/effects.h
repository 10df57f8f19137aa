#pragma once
// The Focus vignette: its settings, checked and applied to the overlay window "effects-overlay"
// (the page there draws it), and the shared step that hides every effect.

#include <string_view>

#include "modules/effects/records.h"
#include "shell/app_handle.h"
#include "shell/guarded.h"
#include "shell/result.h"
#include "modules/module.h"

namespace effects {

inline constexpr std::string_view kBadParametersText = "Некорректные параметры визуального эффекта";
inline constexpr std::string_view kBadShapeText = "Некорректная форма Focus";
inline constexpr std::string_view kNoWindowText = "Окно эффектов недоступно";
inline constexpr std::string_view kNoMonitorText = "Монитор недоступен";
inline constexpr std::string_view kBusyText = "Эффекты заняты";
inline constexpr std::string_view kUnavailableText = "Эффекты недоступны";

// Memory only: every start begins with Focus off and the defaults.
struct EffectsState {
  shell::Guarded<EffectsConfig> config{default_config()};
};

// Stores the settings, sends them to the overlay's page ("effects-update") and shows the overlay
// over the primary monitor, or hides it when Focus is off. A failure after the checks hides
// every effect before it is answered, so Focus is never left half on.
shell::Result<void> apply_focus(const shell::AppHandle& app, const EffectsConfig& config);

// The zoom engine stopped (a start in flight gives up), the overlay hidden, Focus off, and
// "effects-hidden" with the settings to "main". Never fails.
void hide_visual_effects(const shell::AppHandle& app);

// The commands.
shell::Result<EffectsConfig> get_visual_effects(const shell::AppHandle& app);
shell::Result<void> set_visual_effects(const shell::AppHandle& app, const EffectsConfig& config);

// The module in the program's start and exit (module.cpp).
extern const modules::Descriptor descriptor;

}  // namespace effects
