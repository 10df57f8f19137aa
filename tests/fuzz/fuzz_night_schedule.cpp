// The night schedule file ("vision-night.json") through its reader.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/reading.h"
#include "modules/night/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = fuzz::read_both_ways<night::Settings>(text);
  auto deserialized = night::deserialize_settings(text);
  if (read.has_value() != deserialized.ok()) std::abort();
  if (read && night::serialize_settings(*deserialized) != json::write(*read)) std::abort();
  return 0;
}
