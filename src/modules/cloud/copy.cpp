/*
 * Decides whether a settings copy is acceptable and, in the same pass, can produce its compact
 * text. The checks run from the cheap outer ones to those of the modules, and the first failure
 * ends them with its message. Other helpers here clear the parts of restored settings that are not
 * handed back, and make and recognise copy ids.
 */
#include "modules/cloud/copy.h"

#include <algorithm>

#include "modules/system_metrics/settings.h"
#include "modules/visual_capture/settings.h"

namespace cloud {
namespace {

bool allowed_storage_key(std::string_view key) {
  return std::find(kAllowedStorageKeys.begin(), kAllowedStorageKeys.end(), key) != kAllowedStorageKeys.end();
}

}  // namespace

std::optional<std::string> validate_legacy_schedule(const LegacySchedule& schedule) {
  // Both times may be at most 1439 and must differ. Their order is free: start 1320 with end 420
  // passes.
  if (schedule.mode > 2 || schedule.start >= 1440 || schedule.end >= 1440 || schedule.start == schedule.end) {
    return std::string(kBadLegacyScheduleText);
  }
  return std::nullopt;
}

std::optional<std::string> validate_backup_copy(const Snapshot& copy, const ProfileCheck& check_profiles,
                                                std::string* text) {
  const AppSettings& app = copy.app;
  const bool keys_allowed = std::all_of(app.storage.begin(), app.storage.end(),
                                        [](const auto& entry) { return allowed_storage_key(entry.first); });
  if ((copy.v != 2 && copy.v != 3) || !app.crosshair.is_object() || !keys_allowed) {
    return std::string(kUnsupportedCopyText);
  }
  // The settings are written once, straight into the copy's text, into room for the largest
  // acceptable copy: growing a half-megabyte text step by step costs more than writing it.
  std::string copy_text = "{\"v\":" + std::to_string(copy.v) + ",\"app\":";
  const std::size_t settings_start = copy_text.size();
  // The extra byte is for the closing brace added at the end.
  copy_text.reserve(settings_start + kMaxSettingsBytes + 1);
  json::Writer writer(copy_text, false);
  json::Codec<AppSettings>::write(writer, app);
  // Only the settings count, not the 13 bytes of {"v":3,"app": before them. Exactly 524288 bytes
  // pass, one more is refused.
  if (copy_text.size() - settings_start > kMaxSettingsBytes) return std::string(kUnsupportedCopyText);
  if (app.battery.threshold > 100 || app.battery.corner > 3) return std::string(kBadLegacyBatteryText);
  if (auto schedule = validate_legacy_schedule(app.night)) return schedule;

  if (copy.v == 3) {
    if (!app.zoom) return std::string(kNoZoomText);
    auto zoom = visual_capture::validate_zoom_settings(*app.zoom);
    if (!zoom) return zoom.error();
    if (!app.metrics) return std::string(kNoMetricsText);
    system_metrics::Settings metrics = *app.metrics;  // the check normalises; the copy stays as it is
    if (auto message = system_metrics::validate_settings(metrics)) return message;
    if (!app.screenfit) return std::string(kNoProfilesText);
    // The caller's check is called for version 3 only, after the zoom and metrics parts have
    // passed.
    if (auto message = check_profiles(*app.screenfit)) return message;
  } else if (app.zoom || app.metrics || app.screenfit) {
    return std::string(kBadV2SchemaText);
  }
  // Reached only when every rule has passed, so a refused copy leaves the caller's string
  // untouched.
  if (text) {
    // The record's own writer gives these very bytes: its two keys in order, no white space.
    copy_text += '}';
    *text = std::move(copy_text);
  }
  return std::nullopt;
}

void strip_restored_settings(AppSettings& app) {
  app.storage.erase(std::string(kDroppedStorageKey));
  app.battery = LegacyBattery{};
  app.night = LegacySchedule{};
}

// Upper-case digits are refused, so an id has just one accepted spelling.
bool is_copy_id(std::string_view text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string copy_id_from_bytes(std::span<const std::uint8_t, 16> bytes) {
  constexpr char digits[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (std::uint8_t byte : bytes) {
    // The high half goes first and zeros are kept: 0x0a gives "0a". Sixteen bytes therefore give
    // 32 characters that is_copy_id accepts.
    id += digits[byte >> 4];
    id += digits[byte & 0xf];
  }
  return id;
}

}  // namespace cloud
