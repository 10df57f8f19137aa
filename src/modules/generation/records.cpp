/*
 * Gives the two reply structs their JSON form through one table of fields each. Each json_record
 * overload builds its table on the first call and returns that same table afterwards, and the
 * serialize functions hand a whole struct to json::write. The key strings are separate from the
 * member names, so a member can be renamed here without changing the reply, while a changed key
 * breaks whoever reads it.
 */
#include "modules/generation/records.h"

namespace generation {

// The unnamed pointer is never read; its type alone picks the overload, so a null pointer of the
// right type is enough.
const json::Record<GenerationStatus>& json_record(const GenerationStatus*) {
  // A local static is initialised once even when two threads make the first call together, so no
  // lock is needed here.
  static const json::Record<GenerationStatus> record = json::Record<GenerationStatus>("GenerationStatus")
                                                           .field("running", &GenerationStatus::running)
                                                           .field("visible", &GenerationStatus::visible)
                                                           .field("width", &GenerationStatus::width)
                                                           .field("height", &GenerationStatus::height)
                                                           .field("frames", &GenerationStatus::frames)
                                                           .field("submitMs", &GenerationStatus::submit_ms)
                                                           .field("captureAgeMs", &GenerationStatus::capture_age_ms)
                                                           .field("fps", &GenerationStatus::fps)
                                                           .field("error", &GenerationStatus::error)
                                                           .field("message", &GenerationStatus::message)
                                                           .field("captured", &GenerationStatus::captured)
                                                           .field("dropped", &GenerationStatus::dropped)
                                                           .field("maxPrepareMs", &GenerationStatus::max_prepare_ms)
                                                           .field("lastDrop", &GenerationStatus::last_drop)
                                                           .field("originals", &GenerationStatus::originals)
                                                           .field("generated", &GenerationStatus::generated)
                                                           .field("inputFps", &GenerationStatus::input_fps);
  return record;
}

std::string serialize_status(const GenerationStatus& status) { return json::write(status); }

// A member added to the struct but not listed here still compiles and is not part of this table,
// so both places change together.
const json::Record<GenerationTarget>& json_record(const GenerationTarget*) {
  static const json::Record<GenerationTarget> record = json::Record<GenerationTarget>("GenerationTarget")
                                                           .field("id", &GenerationTarget::id)
                                                           .field("pid", &GenerationTarget::pid)
                                                           .field("title", &GenerationTarget::title);
  return record;
}

std::string serialize_target(const GenerationTarget& target) { return json::write(target); }

}  // namespace generation
