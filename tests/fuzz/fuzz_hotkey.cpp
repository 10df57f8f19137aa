// Any key text either parses into a key the grammar can name, or is refused with one of its texts.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "modules/visual_capture/hotkey.h"

namespace {

using visual_capture::Hotkey;
using visual_capture::validate_hotkey;

const std::set<std::string> kTexts = {
    "Модификатор клавиши повторяется",
    "Ctrl+Shift+X оставлена для аварийного скрытия",
    "Выберите клавишу Zoom",
    "Используйте букву, цифру, F1–F24, Space, Mouse4 или Mouse5",
    "Выберите одну основную клавишу",
    "Неизвестная клавиша Zoom",
};

std::string key_name(std::uint32_t code) {
  if (code == 0x20) return "Space";
  if (code == 0x05) return "Mouse4";
  if (code == 0x06) return "Mouse5";
  if (code >= 0x70 && code <= 0x87) return "F" + std::to_string(code - 0x6F);
  if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return std::string(1, static_cast<char>(code));
  std::abort();  // a code outside the grammar
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto result = validate_hotkey(text);
  if (!result) {
    if (!kTexts.contains(result.error())) std::abort();
    return 0;
  }
  const Hotkey key = *result;
  if (key.modifiers > 7 || (key.modifiers == 3 && key.virtual_key == 0x58)) std::abort();

  // The key written back in plain form reads the same.
  std::string plain;
  if (key.modifiers & 1) plain += "Ctrl+";
  if (key.modifiers & 2) plain += "Shift+";
  if (key.modifiers & 4) plain += "Alt+";
  plain += key_name(key.virtual_key);
  const auto again = validate_hotkey(plain);
  if (!again || *again != key) std::abort();

  // A second main key after an accepted text is always refused as such.
  const auto doubled = validate_hotkey(text + "+Q");
  if (doubled || doubled.error() != "Выберите одну основную клавишу") std::abort();
  return 0;
}
