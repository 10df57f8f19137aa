#pragma once
// UTF-8 text helpers for parsers of user-supplied text. Works on byte views; only append_utf8,
// lossy_utf8 and the lower-cased copy allocate.

#include <cstddef>
#include <string>
#include <string_view>

namespace unicode {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with each maximal ill-formed part of a sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// Appends the UTF-8 bytes of a code point (the caller passes a valid one).
void append_utf8(std::string& out, char32_t code_point);

// Byte length of the Unicode White_Space character that the text starts (ends) with, or 0.
std::size_t white_space_prefix_length(std::string_view text);
std::size_t white_space_suffix_length(std::string_view text);

// The text without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view text);

// The next run of non-white-space characters in `rest` (empty when none is left); `rest` moves past it.
std::string_view take_word(std::string_view& rest);

// The first `count` characters of well-formed UTF-8 text (all of it when it is shorter).
std::string_view first_characters(std::string_view text, std::size_t count);

// ASCII case, as Windows compares executable, registry and header names: only the 26 capital
// Latin letters change, every other byte (UTF-8 sequences included) stays.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace unicode
