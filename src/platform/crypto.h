#pragma once
// Hashes, signature checks and random bytes from the system's cryptography: OpenSSL here, CNG
// (BCrypt) on Windows, with libgcrypt there for the Ed25519 and BLAKE2b that CNG lacks.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> bytes);
std::optional<Sha256Digest> sha256(std::string_view bytes);
std::optional<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> bytes);
// BLAKE2b-512 of bytes given in pieces. Nothing at the end when any step failed.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;
  void update(std::span<const std::uint8_t> piece);
  std::optional<std::array<std::uint8_t, 64>> finish();

 private:
  void* state_ = nullptr;
  bool failed_ = false;
};
bool ed25519_verify(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message);
// false when the system's generator fails
bool random_bytes(std::span<std::uint8_t> out);

std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string base64(std::span<const std::uint8_t> bytes);
// Standard Base64 (RFC 4648's alphabet, "=" padding). The decoder takes canonical text only:
// whole groups of four, padding at the end only and no stray bits in the last character before
// it; nothing otherwise.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text);

}  // namespace platform
