// The frame-rate status: the frame_status reply and the `frames` member of every metrics sample.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json.h"

namespace frames {

struct Snapshot {
  bool running = false;
  bool autoMode = false;
  std::optional<uint32_t> pid;
  std::string target;
  std::optional<double> fps;
  std::optional<double> frameMs;
  std::optional<double> low1;
  uint64_t samples = 0;
  std::string message;
  bool needsPermission = false;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

inline const json::Record<Snapshot>& json_record(const Snapshot*) {
  static const json::Record<Snapshot> record = json::Record<Snapshot>("Snapshot")
                                                   .field("running", &Snapshot::running)
                                                   .field("autoMode", &Snapshot::autoMode, json::default_value(false))
                                                   .field("pid", &Snapshot::pid)
                                                   .field("target", &Snapshot::target)
                                                   .field("fps", &Snapshot::fps)
                                                   .field("frameMs", &Snapshot::frameMs)
                                                   .field("low1", &Snapshot::low1)
                                                   .field("samples", &Snapshot::samples)
                                                   .field("message", &Snapshot::message)
                                                   .field("needsPermission", &Snapshot::needsPermission);
  return record;
}

// Compact, for the frame_status reply and the compact metrics sample.
std::string serialize_fps_status(const Snapshot& snapshot);
// Indented into the enclosing document (the metrics export), one level deeper than its parent.
void serialize_fps_status_pretty(json::Writer& writer, const Snapshot& snapshot);
// A sample's `frames` member as the page sends it back: object or array form.
json::Result<Snapshot> deserialize_fps_status(const json::Value& value);

}  // namespace frames
