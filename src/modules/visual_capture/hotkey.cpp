/*
 * Turns a key text such as "Ctrl+Shift+F10" into one main key and a set of modifier bits, or into
 * the message that refuses it. The text is cut at each plus sign, and every piece is trimmed, then
 * tried as a modifier and after that as a main key, with ASCII case ignored. Rules about the whole
 * combination wait until the last piece has been read. Nothing is kept between calls.
 */
#include "modules/visual_capture/hotkey.h"

#include <charconv>
#include <optional>

#include "core/unicode/unicode.h"

namespace visual_capture {
namespace {

constexpr std::string_view kRepeatedModifier = "Модификатор клавиши повторяется";
constexpr std::string_view kReservedForEmergencyHide = "Ctrl+Shift+X оставлена для аварийного скрытия";
constexpr std::string_view kNoMainKey = "Выберите клавишу Zoom";
constexpr std::string_view kUnsupportedKey = "Используйте букву, цифру, F1–F24, Space, Mouse4 или Mouse5";
constexpr std::string_view kSeveralMainKeys = "Выберите одну основную клавишу";
constexpr std::string_view kUnknownKey = "Неизвестная клавиша Zoom";

// Windows virtual-key codes. Letters and digits need no table because their code equals the
// upper-case ASCII character, as 0x58 is "X"; F1 to F24 follow each other from 0x70 to 0x87.
constexpr std::uint32_t kVirtualKeySpace = 0x20;
constexpr std::uint32_t kVirtualKeyMouse4 = 0x05;
constexpr std::uint32_t kVirtualKeyMouse5 = 0x06;
constexpr std::uint32_t kVirtualKeyF1 = 0x70;
constexpr std::uint32_t kVirtualKeyX = 0x58;

// Changes only a to z and does not depend on the locale, so the bytes of a UTF-8 letter outside
// ASCII stay as they are and match no key name.
char to_upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_ascii_letter_or_digit(char c) {
  const char upper = to_upper_ascii(c);
  return (upper >= 'A' && upper <= 'Z') || (c >= '0' && c <= '9');
}

// `word` is upper case ASCII.
bool equals_upper_cased(std::string_view piece, std::string_view word) {
  // The equal length also keeps the loop inside both views.
  if (piece.size() != word.size()) return false;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (to_upper_ascii(piece[i]) != word[i]) return false;
  }
  return true;
}

// Zero means "not a modifier", which lets the caller test the result directly in its if.
std::uint32_t modifier_bit(std::string_view piece) {
  if (equals_upper_cased(piece, "CTRL") || equals_upper_cased(piece, "CONTROL")) return kModifierCtrl;
  if (equals_upper_cased(piece, "SHIFT")) return kModifierShift;
  if (equals_upper_cased(piece, "ALT")) return kModifierAlt;
  return 0;
}

// "F" and its number, 1 to 24; nullopt for anything else after the F.
std::optional<std::uint32_t> function_key(std::string_view number) {
  std::uint32_t n = 0;
  const char* end = number.data() + number.size();
  // from_chars takes no sign and refuses overflow, which is what the digits-only rule wants.
  auto [stop, error] = std::from_chars(number.data(), end, n);
  // The stop check refuses trailing characters, as in "F1a". Leading zeros pass, so "F01" is F1.
  if (error != std::errc() || stop != end || n < 1 || n > 24) return std::nullopt;
  // F10 gives 0x70 + 9 = 0x79.
  return kVirtualKeyF1 + (n - 1);
}

}  // namespace

// For "Ctrl+Shift+F10" the modifiers grow from 1 to 3 and the main key becomes 0x79. The pieces
// may come in any order, so "F10+Shift+Ctrl" gives the same result.
core::Result<Hotkey> validate_hotkey(std::string_view text) {
  Hotkey key;
  bool have_main_key = false;
  std::string_view rest = text;
  for (bool last = false; !last;) {
    const std::size_t plus = rest.find('+');
    // Without another plus, substr takes all that is left and this is the last round. A trailing
    // plus leaves an empty rest for one more round, so "Ctrl+" is refused as an empty piece.
    last = plus == std::string_view::npos;
    const std::string_view piece = unicode::trim_white_space(rest.substr(0, plus));
    if (!last) rest.remove_prefix(plus + 1);

    if (piece.empty()) return core::failure(kUnsupportedKey);
    if (const std::uint32_t bit = modifier_bit(piece)) {
      if (key.modifiers & bit) return core::failure(kRepeatedModifier);
      key.modifiers |= bit;
      continue;
    }
    std::uint32_t code = 0;
    if (equals_upper_cased(piece, "SPACE")) {
      code = kVirtualKeySpace;
    } else if (equals_upper_cased(piece, "MOUSE4")) {
      code = kVirtualKeyMouse4;
    } else if (equals_upper_cased(piece, "MOUSE5")) {
      code = kVirtualKeyMouse5;
    } else if (piece.size() == 1 && is_ascii_letter_or_digit(piece[0])) {
      // A lone "F" is caught here as the letter, 0x46, before the function-key branch, which needs
      // at least two characters.
      code = static_cast<unsigned char>(to_upper_ascii(piece[0]));
    } else if (piece.size() >= 2 && to_upper_ascii(piece[0]) == 'F') {
      const std::optional<std::uint32_t> function = function_key(piece.substr(1));
      if (!function) return core::failure(kUnknownKey);
      code = *function;
    } else {
      return core::failure(kUnsupportedKey);
    }
    // Refuses any second main key, even the same one again, as in "A+A".
    if (have_main_key) return core::failure(kSeveralMainKeys);
    key.virtual_key = code;
    have_main_key = true;
  }
  if (!have_main_key) return core::failure(kNoMainKey);
  // An exact match of the modifiers: with Alt added they are 7, not 3, and the combination is
  // allowed.
  if (key.modifiers == (kModifierCtrl | kModifierShift) && key.virtual_key == kVirtualKeyX) {
    return core::failure(kReservedForEmergencyHide);
  }
  return key;
}

}  // namespace visual_capture
