// Any .cube text either gives a table that passes the colour-table check, or one of the import's texts.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "modules/color_lut/color_lut.h"
#include "core/unicode/unicode.h"

namespace {

// Looked up by exact bytes, so a message that parse_cube gains or rewords aborts the run until it
// is listed here too.
const std::set<std::string> kTexts = {
    "LUT больше 6 МБ",
    "LUT: файл должен быть в кодировке UTF-8",
    "LUT: неверный DOMAIN",
    "LUT: неверное число RGB",
    "LUT: повторный DOMAIN_MIN",
    "LUT: повторный DOMAIN_MAX",
    "LUT: повторный или неверный размер",
    "LUT: неверный размер",
    "Поддерживаются .cube размером от 2 до 33",
    "Нужен 3D .cube без дополнительных директив",
    "LUT содержит лишние значения",
    "LUT: нужен куб 2–33 с полным набором RGB",
    "LUT: некорректный DOMAIN",
    "LUT: значения RGB должны быть в диапазоне 0–1",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = color_lut::parse_cube(text);
  if (!result) {
    // A refusal is a normal outcome; only a text outside the set counts as a failure.
    if (!kTexts.contains(result.error())) std::abort();
    return 0;
  }
  const color_lut::Lut& lut = *result;
  // validate_lut answers with a value when it refuses, so a set result here means the parser let
  // through a table the check rejects.
  if (color_lut::validate_lut(lut)) std::abort();
  // Cutting to 80 characters must remove nothing. The limit counts characters, not bytes: 80
  // Cyrillic letters take 160 bytes and still pass.
  if (!unicode::is_valid_utf8(lut.title) || unicode::first_characters(lut.title, 80).size() != lut.title.size()) {
    std::abort();
  }
  return 0;
}
