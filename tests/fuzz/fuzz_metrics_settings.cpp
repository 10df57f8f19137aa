// The metrics settings file: read, then checked and normalised as a start does. A record the
// check passes passes again unchanged, and comes back whole from its written form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/reading.h"
#include "modules/system_metrics/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = fuzz::read_both_ways<system_metrics::Settings>(text);
  if (!read) return 0;
  system_metrics::Settings settings = *read;
  if (system_metrics::validate_settings(settings)) return 0;
  const std::string normalised = json::write(settings);
  system_metrics::Settings again = settings;
  if (system_metrics::validate_settings(again) || json::write(again) != normalised) std::abort();
  auto back = json::read<system_metrics::Settings>(normalised);
  if (!back.ok() || json::write(*back) != normalised) std::abort();
  return 0;
}
