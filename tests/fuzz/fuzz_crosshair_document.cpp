// The crosshair document: any JSON the page saved, read back in its compact form, and the
// crosshair record the overlay draws read from it. The compact form reads to the same value and
// compacts to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "modules/crosshair/crosshair.h"
#include "fuzz/reading.h"
#include "core/unicode/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)fuzz::read_both_ways<crosshair::CrosshairConfig>(text);
  auto compact = json::compact(text);
  auto parsed = json::parse(text);
  if (compact.ok() != parsed.ok()) std::abort();
  if (!compact.ok()) return 0;
  if (!unicode::is_valid_utf8(*compact)) std::abort();
  if (json::write(*parsed) != *compact) std::abort();
  auto again = json::compact(*compact);
  if (!again.ok() || *again != *compact) std::abort();
  auto indented = json::parse(json::write_indented(*parsed));
  if (!indented.ok() || json::write(*indented) != *compact) std::abort();
  return 0;
}
