#pragma once
// Which windows may call a command and what the others hear: the data of a command row's
// calling-window rule. The dispatcher reads the calling window where the row's `window` argument
// stands, reads the remaining arguments (the first failure among them answers first), then
// answers a window the rule does not accept with the rule's text; the operation never runs for it.
// A row without a rule accepts every window.

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "shell/window_labels.h"

namespace app {

struct WindowRule {
  std::span<const std::string_view> accepted;  // window labels
  std::string_view refusal;

  bool accepts(std::string_view label) const {
    return std::find(accepted.begin(), accepted.end(), label) != accepted.end();
  }
};

// The main window alone, and the two windows that control the program: the main window and the
// in-game panel.
inline constexpr std::array<std::string_view, 1> kMainWindow = {shell::labels::kMain};
inline constexpr std::array<std::string_view, 2> kControlWindows = {shell::labels::kMain, shell::labels::kGamePanel};

// The refusal texts, each named by what it says. Two of them share their words in either order.
inline constexpr std::string_view kRequiresMainWindowText = "Требуется главное окно";
inline constexpr std::string_view kControlWindowRequiredText = "Окно управления требуется";
inline constexpr std::string_view kRequiresPanelWindowText = "Требуется окно панели";
inline constexpr std::string_view kCategoryChoiceInMainWindowText = "Выбор категории доступен в главном окне";
inline constexpr std::string_view kOpenPylarixSettingsText = "Откройте настройки Pylarix";
inline constexpr std::string_view kEffectsChangeFromMainWindowText = "Изменение эффектов доступно из главного окна";
inline constexpr std::string_view kBrightnessOnlyFromMainOrGamePanelText =
    "Яркость монитора меняется только из главного окна или игровой панели";
inline constexpr std::string_view kOptimizerControlOnlyInMainWindowText =
    "Управление оптимизатором доступно только в главном окне";
inline constexpr std::string_view kLibraryOnlyInMainWindowText = "Библиотека доступна только в главном окне";
inline constexpr std::string_view kUpdateOnlyInPylarixMainWindowText =
    "Обновление доступно только в главном окне Pylarix";
// Two more stay with the module that answers them for a reason of its own as well:
//   visual_capture::kMainWindowRequiredText      "Главное окно требуется" (also: no main window at all)
//   experience::kBindingWindowUnavailableText    "Окно назначения клавиш недоступно" (also: an id too long)

}  // namespace app
