// powercfg's output on any bytes, as the optimizer reads it: decoded as UTF-8 with replacements,
// the active plan's GUID is a lower-case run of the text of the GUID's shape, and every plan name
// is UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/unicode/unicode.h"
#include "modules/optimizer/power_plans.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The reading's own rule: 36 bytes of lower-case hex digits and hyphens, hyphens at 8, 13, 18
// and 23 (the other places may hold hyphens too).
bool is_lower_guid(std::string_view guid) {
  if (guid.size() != 36) return false;
  for (std::size_t i = 0; i < guid.size(); ++i) {
    const char c = guid[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string output = unicode::lossy_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  check(unicode::is_valid_utf8(output));
  const auto guid = optimizer::find_scheme_guid(output);
  if (guid) {
    check(is_lower_guid(*guid));
    check(unicode::ascii_lower(output).find(*guid) != std::string::npos);
  }
  check(unicode::is_valid_utf8(optimizer::plan_name(guid.value_or(""))));
  check(unicode::is_valid_utf8(optimizer::plan_name(output)));
  return 0;
}
