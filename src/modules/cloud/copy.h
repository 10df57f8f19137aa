#pragma once
// The cloud copy's rules: the check every copy passes before it is uploaded, shown or applied,
// the preparation of restored settings for the page, and the copy ids. Plain functions of their
// arguments, for any thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "modules/cloud/records.h"

namespace cloud {

// The page's preferences a copy may carry. "pylar-audio-v1" is read but never saved or restored.
inline constexpr std::array<std::string_view, 5> kAllowedStorageKeys = {
    "pylar-ui", "pylar-vision", "pylar-audio-v1", "vision-profiles", "pylar-fps-thresholds"};
inline constexpr std::string_view kDroppedStorageKey = "pylar-audio-v1";

// The compact text of a copy's settings may take this many bytes.
inline constexpr std::size_t kMaxSettingsBytes = 524'288;

inline constexpr std::string_view kUnsupportedCopyText = "Поддерживается только новая копия настроек Pylarix (v2, до 512 КБ)";
inline constexpr std::string_view kBadLegacyBatteryText = "Некорректная старая копия заряда";
inline constexpr std::string_view kBadLegacyScheduleText = "Некорректная старая копия настроек";
inline constexpr std::string_view kNoZoomText = "В копии отсутствуют настройки Zoom";
inline constexpr std::string_view kNoMetricsText = "В копии отсутствуют настройки метрик";
inline constexpr std::string_view kNoProfilesText = "В копии отсутствуют профили ScreenFit";
inline constexpr std::string_view kBadV2SchemaText = "Неверная схема копии настроек v2";

// ScreenFit's check of a profile list: nothing, or its message.
using ProfileCheck = std::function<std::optional<std::string>(const screenfit::Profiles&)>;

// Nothing when the copy may be used, else the first failing rule's message, in this order: version,
// crosshair and storage keys; the settings' size; the legacy parts; for version 3 the zoom, metrics
// and ScreenFit parts present and valid by their modules' checks; for version 2 none of them.
// When `text` is given, an acceptable copy's compact text is put there: the settings are written
// once for the size rule and the text.
std::optional<std::string> validate_backup_copy(const Snapshot& copy, const ProfileCheck& check_profiles,
                                                std::string* text = nullptr);

std::optional<std::string> validate_legacy_schedule(const LegacySchedule& schedule);

// The settings as handed back to the page: without "pylar-audio-v1", with the fixed legacy parts.
void strip_restored_settings(AppSettings& app);

// 32 lower-case hexadecimal digits.
bool is_copy_id(std::string_view text);
std::string copy_id_from_bytes(std::span<const std::uint8_t, 16> bytes);

}  // namespace cloud
