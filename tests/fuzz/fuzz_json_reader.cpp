// Reading any bytes never crashes; a value written compact (or indented) reads back equal; the
// record readers take the same bytes without crashing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/json.h"
#include "core/json/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = json::parse(text);
  if (value.ok()) {
    auto compact = json::parse(json::write(*value));
    if (!compact.ok() || !(*compact == *value)) std::abort();
    auto indented = json::parse(json::write_indented(*value));
    if (!indented.ok() || !(*indented == *value)) std::abort();

    auto from_value = json::from_value<cloud::AppSettings>(*value);
    if (from_value.ok()) (void)json::write(*from_value);
    (void)json::from_value<metrics::Settings>(*value);
    (void)json::from_value<ZoomConfig>(*value);
    (void)json::from_value<HotkeySettings>(*value);
  } else if (json::read<json::Value>(text).error() != value.error()) {
    std::abort();  // the two text readers of a value must agree
  }

  auto snapshot = json::read<cloud::Snapshot>(text);
  if (snapshot.ok()) (void)json::write_indented(*snapshot);
  (void)json::read<metrics::Settings>(text);
  (void)json::read<ZoomConfig>(text);
  (void)json::read<screenfit::Profiles>(text);
  (void)json::read<changelog::Item>(text);
  (void)json::read<std::vector<TweaksBackup>>(text);
  return 0;
}
