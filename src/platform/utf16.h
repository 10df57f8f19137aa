#pragma once
// UTF-8 <-> UTF-16 conversion for the Windows-shaped facilities (registry texts, window titles).

#include <string>
#include <string_view>

namespace platform {

// Invalid UTF-8 sequences become U+FFFD.
std::u16string to_utf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string from_utf16(std::u16string_view utf16);

}  // namespace platform
