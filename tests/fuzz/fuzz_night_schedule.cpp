// The night schedule file ("vision-night.json") through its reader.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/reading.h"
#include "modules/night/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = fuzz::read_both_ways<night::Settings>(text);
  auto deserialized = night::deserialize_settings(text);
  if (read) {
    if (!deserialized.ok() || night::serialize_settings(*deserialized) != json::write(*read)) std::abort();
    return 0;
  }
  // A text that reads but whose written form does not read back: a strength beyond f32, read as
  // infinity and written as null. The schedule's check refuses it, so no such schedule is kept.
  if (deserialized.ok() && std::isfinite(deserialized->strength)) std::abort();
  return 0;
}
