#pragma once
// The Windows gaming tweaks: four per-user registry settings applied on request, with the user's
// own values kept once in "optimizer_tweaks_backup.json" so that one command puts them back.

#include <cstdint>
#include <string>
#include <string_view>

#include "modules/optimizer/optimizer.h"
#include "platform/platform.h"

namespace optimizer {

inline constexpr std::string_view kTweaksAppliedText =
    "Безопасные игровые твики Windows применены (оригиналы сохранены для отката).";
inline constexpr std::string_view kTweaksRevertedText = "Все твики Windows возвращены к исходным значениям.";
inline constexpr std::string_view kNoTweaksBackupText = "Резервная копия твиков не найдена: изменения ещё не применялись";
inline constexpr std::string_view kBrokenTweaksBackupText = "Файл бэкапа твиков повреждён";

// REG_DWORD under a key of HKEY_CURRENT_USER, the key created when missing.
shell::Result<void> write_user_dword(platform::Registry& registry, std::string_view key, std::string_view value,
                                     std::uint32_t number);
// DirectXUserGlobalSettings as REG_SZ; an empty text deletes the value (a value already gone
// is no failure).
shell::Result<void> write_dx_global_settings(platform::Registry& registry, std::string_view text);

// The entries of a DirectX settings text with the flip-model upgrade switched on last: every other
// entry kept in its order, the upgrade entry (case-sensitive) replaced, ";" after each.
std::string with_swap_effect_upgrade(std::string_view text);

// optimizer_apply_tweaks and optimizer_revert_tweaks; the command table lets only the main window
// call them.
shell::Result<OptimizerStatus> apply_tweaks(OptimizerState& state, platform::Platform& system,
                                            const TweaksSelection& tweaks);
shell::Result<OptimizerStatus> revert_tweaks(OptimizerState& state, platform::Platform& system);

}  // namespace optimizer
