#pragma once
// What every settings reader must keep, whatever the bytes: the text reader and the reader of a
// parsed value agree on every record both accept, and a record read, written and read again is
// written the same way. A number that overflows an f32 is written as null and may then fail to
// read; that is the only way a written record may fail to read back.

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace fuzz {

template <class T>
std::optional<T> read_both_ways(std::string_view text) {
  auto from_text = json::read<T>(text);
  if (auto value = json::parse(text)) {
    auto from_value = json::from_value<T>(*value);
    if (from_text.ok() && from_value.ok() && json::write(*from_text) != json::write(*from_value)) std::abort();
  }
  if (!from_text.ok()) return std::nullopt;
  const std::string written = json::write(*from_text);
  auto again = json::read<T>(written);
  if (!again.ok()) {
    if (written.find("null") == std::string::npos) std::abort();
    return std::nullopt;
  }
  if (json::write(*again) != written) std::abort();
  if (json::write_indented(*again).empty()) std::abort();
  return std::move(*from_text);
}

}  // namespace fuzz
