#pragma once
// Data protection with AES-256-GCM under a key of the user's own: 32 random bytes in
// "dpapi/<user>.key" of the state folder, mode 0600, made on first use. A blob is
// "PXDP", version 1, a 12-byte nonce, the ciphertext and the 16-byte tag; the header is
// authenticated too. A blob of another user's key or a damaged blob fails with 13 ("The data is
// invalid."), as CryptUnprotectData does.
//
// Fault names: "dpapi.protect", "dpapi.unprotect".

#include <string>

#include "platform/data_protection.h"
#include "platform/host/state_folder.h"

namespace platform::host {

// The user this process runs as, e.g. "uid-1000".
std::string current_user();

class HostDataProtection final : public DataProtection {
 public:
  explicit HostDataProtection(StateFolder folder, std::string user = current_user());

  Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plain) override;
  Result<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> blob) override;

  std::filesystem::path key_path() const;

 private:
  Result<std::vector<std::uint8_t>> key();
  StateFolder folder_;
  std::string user_;
};

}  // namespace platform::host
