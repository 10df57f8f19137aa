/*
 * Converts the frame-rate Snapshot to and from JSON, each function handing the work to the json
 * module.
 */
#include "modules/frames/records.h"

namespace frames {

std::string serialize_fps_status(const Snapshot& snapshot) { return json::write(snapshot); }

void serialize_fps_status_pretty(json::Writer& writer, const Snapshot& snapshot) {
  json::Codec<Snapshot>::write(writer, snapshot);
}

json::Result<Snapshot> deserialize_fps_status(const json::Value& value) { return json::from_value<Snapshot>(value); }

}  // namespace frames
