#include "platform/win32/data_protection.h"

// windows.h before wincrypt.h: the latter needs its types
#include "platform/win32/handle.h"

#include <dpapi.h>
#include <wincrypt.h>

namespace platform::win32 {
namespace {


Result<std::vector<std::uint8_t>> run(std::span<const std::uint8_t> input, bool protect) {
  // An empty input still needs a pointer: a null one is refused as invalid data.
  BYTE none = 0;
  DATA_BLOB in{static_cast<DWORD>(input.size()), input.empty() ? &none : const_cast<BYTE*>(input.data())};
  DATA_BLOB out{};
  BOOL done = FALSE;
  if (protect) {
    done = ::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  } else {
    done = ::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  }
  if (!done) return last_error();
  std::vector<std::uint8_t> bytes(out.pbData, out.pbData + out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  return bytes;
}

}  // namespace

Result<std::vector<std::uint8_t>> Win32DataProtection::protect(std::span<const std::uint8_t> plain) {
  return run(plain, true);
}

Result<std::vector<std::uint8_t>> Win32DataProtection::unprotect(std::span<const std::uint8_t> blob) {
  return run(blob, false);
}

}  // namespace platform::win32
