/*
 * Builds registry values as the bytes Windows stores and reads them back into C++ types. The
 * static makers pass texts through append_utf16le and numbers through little_endian_bytes; the as_
 * readers go the other way through units_of and little_endian. Every reader checks the type tag
 * first and gives nullopt when it does not match. No key is opened here: the type and the bytes
 * are all there is.
 */
#include "platform/registry.h"

#include "platform/utf16.h"

namespace platform {
namespace {

void append_utf16le(std::vector<std::uint8_t>& out, std::string_view utf8) {
  for (char16_t unit : to_utf16(utf8)) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

std::u16string units_of(const std::vector<std::uint8_t>& data) {
  std::u16string units;
  // An odd last byte is dropped, so 5 bytes give 2 units; testing i + 1 also avoids wrapping below
  // zero on empty data.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  return units;
}

std::uint64_t little_endian(const std::vector<std::uint8_t>& data) {
  std::uint64_t value = 0;
  // Goes from the highest byte down: 78 56 34 12 becomes 0x12345678. The callers check the size
  // first, so nothing is shifted out of the 64 bits.
  for (std::size_t i = data.size(); i-- > 0;) value = (value << 8) | data[i];
  return value;
}

std::vector<std::uint8_t> little_endian_bytes(std::uint64_t value, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return out;
}

}  // namespace

RegistryValue RegistryValue::text(std::string_view utf8, ValueType type) {
  RegistryValue value{type, {}};
  append_utf16le(value.data, utf8);
  return value;
}

RegistryValue RegistryValue::texts(const std::vector<std::string>& utf8) {
  RegistryValue value{ValueType::multi_sz, {}};
  for (const std::string& text : utf8) append_utf16le(value.data, text);
  // One more zero unit closes the list: "a", "b" become 61 00 00 00 62 00 00 00 00 00, and an
  // empty list is these two bytes alone.
  value.data.push_back(0);
  value.data.push_back(0);
  return value;
}

RegistryValue RegistryValue::dword(std::uint32_t value) {
  return {ValueType::dword, little_endian_bytes(value, 4)};
}

RegistryValue RegistryValue::qword(std::uint64_t value) {
  return {ValueType::qword, little_endian_bytes(value, 8)};
}

RegistryValue RegistryValue::binary(std::vector<std::uint8_t> bytes) { return {ValueType::binary, std::move(bytes)}; }

std::optional<std::string> RegistryValue::as_text() const {
  if (type != ValueType::sz && type != ValueType::expand_sz) return std::nullopt;
  std::u16string units = units_of(data);
  while (!units.empty() && units.back() == 0) units.pop_back();
  return from_utf16(units);
}

std::optional<std::vector<std::string>> RegistryValue::as_texts() const {
  if (type != ValueType::multi_sz) return std::nullopt;
  std::vector<std::string> texts;
  std::u16string current;
  for (char16_t unit : units_of(data)) {
    if (unit != 0) {
      current += unit;
    } else if (current.empty()) {
      break;  // the empty text that ends the list
    } else {
      texts.push_back(from_utf16(current));
      current.clear();
    }
  }
  // Data that lacks its last terminator still yields the last text.
  if (!current.empty()) texts.push_back(from_utf16(current));
  return texts;
}

std::optional<std::uint32_t> RegistryValue::as_dword() const {
  if (type != ValueType::dword || data.size() != 4) return std::nullopt;
  return static_cast<std::uint32_t>(little_endian(data));
}

std::optional<std::uint64_t> RegistryValue::as_qword() const {
  if (type != ValueType::qword || data.size() != 8) return std::nullopt;
  return little_endian(data);
}

}  // namespace platform
