#pragma once
// The updater's reply to a check and its download progress events.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json.h"

namespace updater {

// Reply of updater_check.
struct UpdateCheck {
  bool available = false;
  std::string current_version;
  std::optional<std::string> version;  // absent when none was found
  std::string notes;                   // at most the first 12000 characters
};
const json::Record<UpdateCheck>& json_record(const UpdateCheck*);
std::string serialize_update_check(const UpdateCheck& check);

// Payload of "updater-progress".
struct UpdateProgress {
  std::string version;
  std::string phase;  // "downloading" or "verifying"
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;  // absent when the server announced none, and when verifying
};
const json::Record<UpdateProgress>& json_record(const UpdateProgress*);
std::string serialize_progress(const UpdateProgress& progress);

}  // namespace updater
