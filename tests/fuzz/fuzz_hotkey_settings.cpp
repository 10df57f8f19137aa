// The hotkey settings the page sends: read as a record, and each text through the shortcut
// parser. A parsed shortcut's own text parses back to it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "modules/hotkeys/hotkeys.h"
#include "fuzz/reading.h"
#include "core/unicode/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = fuzz::read_both_ways<hotkeys::HotkeySettings>(text);
  if (!settings) {
    // Short inputs are shortcut texts of their own.
    if (size > 64) return 0;
    settings.emplace();
    settings->velk = std::string(text);
  }
  for (const std::string* field : {&settings->velk, &settings->crosshair, &settings->hide_overlays, &settings->fps,
                                   &settings->quick_panel, &settings->full_panel, &settings->replay,
                                   &settings->screenshot}) {
    auto shortcut = shell::parse_shortcut(unicode::trim_white_space(*field));
    if (!shortcut) continue;
    auto again = shell::parse_shortcut(shortcut->text());
    if (!again || *again != *shortcut) std::abort();
  }
  return 0;
}
