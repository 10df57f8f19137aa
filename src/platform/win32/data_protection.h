#pragma once
// DPAPI for the current user: CryptProtectData / CryptUnprotectData with no description, no
// extra entropy and no prompt.

#include "platform/data_protection.h"

namespace platform::win32 {

class Win32DataProtection final : public DataProtection {
 public:
  Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plain) override;
  Result<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> blob) override;
};

}  // namespace platform::win32
