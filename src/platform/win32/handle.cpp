/*
 * Wraps Windows error codes as platform errors and converts texts between UTF-8 and wide strings,
 * copying UTF-16 units one by one since wchar_t has the same width here.
 */
#include "platform/win32/handle.h"

#include "platform/utf16.h"

namespace platform::win32 {

Error last_error() { return error_of(::GetLastError()); }

Error error_of(DWORD code) { return windows_error(static_cast<std::int32_t>(code)); }

std::wstring wide(std::string_view utf8) {
  const std::u16string units = to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view wide) {
  return from_utf16(std::u16string(wide.begin(), wide.end()));
}

}  // namespace platform::win32
