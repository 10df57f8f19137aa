#pragma once
// The settings copy of the cloud backup and its parts, the queued upload and the status reply.
// Snapshot, AppSettings and the two legacy parts are strict: an unknown key fails the read.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "modules/screenfit/records.h"
#include "modules/system_metrics/records.h"
#include "modules/visual_capture/records.h"

namespace cloud {

// Parts that nothing uses; the member initialisers are the fixed values every copy carries.
struct LegacyBattery {
  bool enabled = false;
  std::uint8_t threshold = 15;
  std::uint8_t corner = 1;
  friend bool operator==(const LegacyBattery&, const LegacyBattery&) = default;
};
const json::Record<LegacyBattery>& json_record(const LegacyBattery*);
std::string serialize_legacy_battery(const LegacyBattery& battery);
json::Result<LegacyBattery> deserialize_legacy_battery(std::string_view text);

// Minutes after midnight.
struct LegacySchedule {
  std::uint32_t mode = 0;
  std::uint32_t start = 1320;
  std::uint32_t end = 420;
  friend bool operator==(const LegacySchedule&, const LegacySchedule&) = default;
};
const json::Record<LegacySchedule>& json_record(const LegacySchedule*);
std::string serialize_legacy_schedule(const LegacySchedule& schedule);
json::Result<LegacySchedule> deserialize_legacy_schedule(std::string_view text);

// The settings a copy carries. The three optional parts are left out of the text while absent.
struct AppSettings {
  std::map<std::string, json::Value> storage;  // web-storage key -> stored JSON value
  json::Value crosshair;                       // the crosshair document
  LegacyBattery battery;
  LegacySchedule night;
  std::optional<visual_capture::Config> zoom;
  std::optional<system_metrics::Settings> metrics;
  std::optional<screenfit::Profiles> screenfit;
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};
const json::Record<AppSettings>& json_record(const AppSettings*);
std::string serialize_app_settings(const AppSettings& app);
json::Result<AppSettings> deserialize_app_settings(std::string_view text);

inline constexpr std::uint32_t kSchemaVersion = 3;

struct Snapshot {
  std::uint32_t v = kSchemaVersion;
  AppSettings app;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
const json::Record<Snapshot>& json_record(const Snapshot*);
std::string serialize_snapshot(const Snapshot& snapshot);
json::Result<Snapshot> deserialize_snapshot(std::string_view text);

// "cloud-pending.bin" and "cloud-last-upload.bin" (before protection). Unknown keys are ignored.
struct Pending {
  std::string account;
  std::string id;  // 32 lower-case hexadecimal digits
  Snapshot snapshot;
  friend bool operator==(const Pending&, const Pending&) = default;
};
const json::Record<Pending>& json_record(const Pending*);
std::string serialize_pending(const Pending& pending);
json::Result<Pending> deserialize_pending(std::string_view text);

// Reply of cloud_status.
struct CloudStatus {
  bool pending = false;
  bool busy = false;
  bool has_rollback = false;
  std::string message;
};
const json::Record<CloudStatus>& json_record(const CloudStatus*);
std::string serialize_status(const CloudStatus& status);

}  // namespace cloud
