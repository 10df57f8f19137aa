#pragma once
// Data protection for the current user (CryptProtectData / CryptUnprotectData with no
// description, no extra entropy, no prompt). Only the same user can unprotect a blob; a blob of
// another user or a damaged one fails. Callers give the user their own text for a failure.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/error.h"

namespace platform {

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  virtual Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plain) = 0;
  virtual Result<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> blob) = 0;
};

}  // namespace platform
