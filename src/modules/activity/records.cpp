/*
 * Turns both overlay payloads into JSON text through their json_record field tables.
 */
#include "modules/activity/records.h"

namespace activity {

std::string serialize_activity_update(const ActivityUpdate& update) { return json::write(update); }

std::string serialize_clock_update(const ClockUpdate& update) { return json::write(update); }

}  // namespace activity
