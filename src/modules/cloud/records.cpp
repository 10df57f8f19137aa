/*
 * Maps the cloud records to JSON and back. Each json_record names the keys of one struct and the
 * members behind them, and the serialize and deserialize functions pass the work to the JSON
 * library, which uses these records for nested parts as well. The key names are the format of
 * stored and uploaded copies, so renaming one would make existing copies unreadable.
 */
#include "modules/cloud/records.h"

namespace cloud {

// Strict, so other keys are not passed over here as they are in a StoredConnection. The ranges of
// threshold and corner are left to validate_backup_copy.
const json::Record<LegacyBattery>& json_record(const LegacyBattery*) {
  static const json::Record<LegacyBattery> record = json::Record<LegacyBattery>("LegacyBattery")
                                                        .strict()
                                                        .field("enabled", &LegacyBattery::enabled)
                                                        .field("threshold", &LegacyBattery::threshold)
                                                        .field("corner", &LegacyBattery::corner);
  return record;
}

std::string serialize_legacy_battery(const LegacyBattery& battery) { return json::write(battery); }
json::Result<LegacyBattery> deserialize_legacy_battery(std::string_view text) { return json::read<LegacyBattery>(text); }

const json::Record<LegacySchedule>& json_record(const LegacySchedule*) {
  static const json::Record<LegacySchedule> record = json::Record<LegacySchedule>("LegacySchedule")
                                                         .strict()
                                                         .field("mode", &LegacySchedule::mode)
                                                         .field("start", &LegacySchedule::start)
                                                         .field("end", &LegacySchedule::end);
  return record;
}

std::string serialize_legacy_schedule(const LegacySchedule& schedule) { return json::write(schedule); }
// A schedule that parses may still be unusable, for example with equal start and end;
// validate_legacy_schedule decides that.
json::Result<LegacySchedule> deserialize_legacy_schedule(std::string_view text) {
  return json::read<LegacySchedule>(text);
}

// The last three parts are left out of the text when absent, which is how a version 2 copy looks.
// Whether they must be there depends on the version, which this record does not know, so
// validate_backup_copy checks it. A field added here also counts towards kMaxSettingsBytes.
const json::Record<AppSettings>& json_record(const AppSettings*) {
  static const json::Record<AppSettings> record = json::Record<AppSettings>("AppSettings")
                                                      .strict()
                                                      .field("storage", &AppSettings::storage)
                                                      .field("crosshair", &AppSettings::crosshair)
                                                      .field("battery", &AppSettings::battery)
                                                      .field("night", &AppSettings::night)
                                                      .field("zoom", &AppSettings::zoom, json::absent_omitted)
                                                      .field("metrics", &AppSettings::metrics, json::absent_omitted)
                                                      .field("screenfit", &AppSettings::screenfit, json::absent_omitted);
  return record;
}

std::string serialize_app_settings(const AppSettings& app) { return json::write(app); }
json::Result<AppSettings> deserialize_app_settings(std::string_view text) { return json::read<AppSettings>(text); }

// validate_backup_copy writes this wrapper by hand and relies on these two keys in this order. A
// change here must be made there too, or the two texts would differ.
const json::Record<Snapshot>& json_record(const Snapshot*) {
  static const json::Record<Snapshot> record =
      json::Record<Snapshot>("Snapshot").strict().field("v", &Snapshot::v).field("app", &Snapshot::app);
  return record;
}

std::string serialize_snapshot(const Snapshot& snapshot) { return json::write(snapshot); }
json::Result<Snapshot> deserialize_snapshot(std::string_view text) { return json::read<Snapshot>(text); }

// Not strict itself, while the snapshot inside still follows its own strict record.
const json::Record<Pending>& json_record(const Pending*) {
  static const json::Record<Pending> record = json::Record<Pending>("Pending")
                                                  .field("account", &Pending::account)
                                                  .field("id", &Pending::id)
                                                  .field("snapshot", &Pending::snapshot);
  return record;
}

std::string serialize_pending(const Pending& pending) { return json::write(pending); }
// Only the form is checked here, neither the shape of the id nor the rules for the snapshot.
json::Result<Pending> deserialize_pending(std::string_view text) { return json::read<Pending>(text); }

// The key "hasRollback" is spelled differently from its member, and readers of the status depend
// on the key. The record is only written here, so it has no deserialize function beside it.
const json::Record<CloudStatus>& json_record(const CloudStatus*) {
  static const json::Record<CloudStatus> record = json::Record<CloudStatus>("CloudStatus")
                                                      .field("pending", &CloudStatus::pending)
                                                      .field("busy", &CloudStatus::busy)
                                                      .field("hasRollback", &CloudStatus::has_rollback)
                                                      .field("message", &CloudStatus::message);
  return record;
}

std::string serialize_status(const CloudStatus& status) { return json::write(status); }

}  // namespace cloud
