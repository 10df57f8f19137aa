// What the overlay refresh tells the HUD and clock pages: the "activity-update" and
// "clock-update" payloads. Written only, compact.
#pragma once

#include <string>

#include "core/json/json.h"

namespace activity {

struct ActivityUpdate {
  bool hud = false;  // the HUD shows its content
  bool competitive = false;
  bool editMode = false;
  friend bool operator==(const ActivityUpdate&, const ActivityUpdate&) = default;
};

inline const json::Record<ActivityUpdate>& json_record(const ActivityUpdate*) {
  static const json::Record<ActivityUpdate> record = json::Record<ActivityUpdate>("ActivityUpdate")
                                                         .field("hud", &ActivityUpdate::hud)
                                                         .field("competitive", &ActivityUpdate::competitive)
                                                         .field("editMode", &ActivityUpdate::editMode);
  return record;
}

// The clock's look, copied from the metrics settings as stored (`scale` is not clamped here).
struct ClockUpdate {
  bool visible = false;
  bool seconds = false;
  bool date = false;
  float scale = 1;
  float backgroundOpacity = 86;
  friend bool operator==(const ClockUpdate&, const ClockUpdate&) = default;
};

inline const json::Record<ClockUpdate>& json_record(const ClockUpdate*) {
  static const json::Record<ClockUpdate> record = json::Record<ClockUpdate>("ClockUpdate")
                                                      .field("visible", &ClockUpdate::visible)
                                                      .field("seconds", &ClockUpdate::seconds)
                                                      .field("date", &ClockUpdate::date)
                                                      .field("scale", &ClockUpdate::scale)
                                                      .field("backgroundOpacity", &ClockUpdate::backgroundOpacity);
  return record;
}

std::string serialize_activity_update(const ActivityUpdate& update);
std::string serialize_clock_update(const ClockUpdate& update);

}  // namespace activity
