/*
 * Builds the texts that record and enumeration reads fail with, none carrying a position, plus the
 * one-member shape used by codecs that have nothing more to describe.
 */
#include "core/json/record.h"

namespace json::detail {

std::string unknown_field(std::string_view key, const std::vector<std::string_view>& keys) {
  std::string s = "unknown field `";
  s.append(key).append("`, ");
  // An empty list never reaches one_of, whose forms all name at least one entry.
  if (keys.empty()) return s + "there are no fields";
  // For key `x` and fields a, b: "unknown field `x`, expected `a` or `b`".
  return s + "expected " + one_of(keys.data(), keys.size());
}

std::string unknown_variant(std::string_view text, const std::vector<std::string_view>& variants) {
  std::string s = "unknown variant `";
  s.append(text).append("`, ");
  if (variants.empty()) return s + "there are no variants";
  return s + "expected " + one_of(variants.data(), variants.size());
}

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

}  // namespace json::detail

namespace json {

Value shape_of(std::string_view type) { return Object{{"type", type}}; }

}  // namespace json
