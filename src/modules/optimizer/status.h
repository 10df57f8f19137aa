#pragma once
// The reply of every optimizer command: the boost, the machine's memory, the power plans, the
// settings, the heaviest background process groups and the Windows gaming tweaks as the user's
// registry holds them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "modules/optimizer/optimizer.h"
#include "modules/optimizer/process_list.h"
#include "platform/platform.h"

namespace optimizer {

inline constexpr std::size_t kMaxProcessGroups = 12;
inline constexpr std::string_view kTweaksBackupFileName = "optimizer_tweaks_backup.json";

// Where the tweaks live under HKEY_CURRENT_USER.
inline constexpr std::string_view kGameDvrKey = "Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR";
inline constexpr std::string_view kGameConfigStoreKey = "System\\GameConfigStore";
inline constexpr std::string_view kGameBarKey = "Software\\Microsoft\\GameBar";
inline constexpr std::string_view kPersonalizeKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
inline constexpr std::string_view kGpuPreferencesKey = "Software\\Microsoft\\DirectX\\UserGpuPreferences";
inline constexpr std::string_view kDxGlobalSettingsValue = "DirectXUserGlobalSettings";
inline constexpr std::string_view kSwapEffectUpgradeOn = "SwapEffectUpgradeEnable=1";

// A 4-byte DWORD (little- or big-endian as its type says); nothing for a missing key or value
// or one of another type or size.
std::optional<std::uint32_t> read_user_dword(platform::Registry& registry, std::string_view key, std::string_view value);
// DirectXUserGlobalSettings when it is a text (a multi-text's parts joined by line feeds).
std::optional<std::string> read_dx_global_settings(platform::Registry& registry);

// What the registry says of the four tweaks, and whether their backup file exists.
TweaksStatus read_tweaks_status(platform::Registry& registry);

// The record from the locked state and a refreshed list; the process groups only when wanted.
OptimizerStatus build_status(OptimizerData& data, platform::Platform& system, const ProcessList& list,
                             bool with_process_groups);

}  // namespace optimizer
