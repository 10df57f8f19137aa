/*
 * Ties the members of the updater's check reply and progress event to their JSON keys and writes
 * both as text. Each json_record overload describes one type, and the serialize functions hand a
 * value of that type to json::write.
 */
#include "modules/updater/records.h"

namespace updater {

// The pointer is unnamed and unused; its type alone selects the overload.
const json::Record<UpdateCheck>& json_record(const UpdateCheck*) {
  static const json::Record<UpdateCheck> record = json::Record<UpdateCheck>("UpdateCheck")
                                                      .field("available", &UpdateCheck::available)
                                                      .field("currentVersion", &UpdateCheck::current_version)
                                                      .field("version", &UpdateCheck::version)
                                                      .field("notes", &UpdateCheck::notes);
  return record;
}

std::string serialize_update_check(const UpdateCheck& check) { return json::write(check); }

const json::Record<UpdateProgress>& json_record(const UpdateProgress*) {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const json::Record<UpdateProgress> record = json::Record<UpdateProgress>("UpdateProgress")
                                                         .field("version", &UpdateProgress::version)
                                                         .field("phase", &UpdateProgress::phase)
                                                         .field("downloaded", &UpdateProgress::downloaded)
                                                         .field("total", &UpdateProgress::total);
  return record;
}

std::string serialize_progress(const UpdateProgress& progress) { return json::write(progress); }

}  // namespace updater
