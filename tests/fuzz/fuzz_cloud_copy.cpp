// The cloud copy's validation on any bytes, as the service's copy is read for a preview or a
// restore, with ScreenFit's own check of the profiles: the check's verdict is the same each time;
// a copy it passes is uploaded as the record's own text, which reads back to a copy it passes
// again; the settings handed back to the page carry none of what a restore drops.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "modules/cloud/copy.h"
#include "modules/screenfit/screenfit.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::optional<std::string> check_profiles(const screenfit::Profiles& profiles) {
  auto valid = screenfit::validate_profiles(profiles);
  if (!valid) return valid.error();
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cloud;
  auto copy = deserialize_snapshot(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!copy) return 0;
  std::string body;
  const std::optional<std::string> refused = validate_backup_copy(*copy, check_profiles, &body);
  check(validate_backup_copy(*copy, check_profiles) == refused);
  if (refused) {
    check(!refused->empty() && body.empty());
    return 0;
  }
  check(body == serialize_snapshot(*copy));
  auto uploaded = deserialize_snapshot(body);
  check(uploaded && !validate_backup_copy(*uploaded, check_profiles) && serialize_snapshot(*uploaded) == body);

  AppSettings restored = copy->app;
  strip_restored_settings(restored);
  check(!restored.storage.contains(std::string(kDroppedStorageKey)) && restored.battery == LegacyBattery{} &&
        restored.night == LegacySchedule{});
  return 0;
}
