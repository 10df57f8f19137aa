#include "platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace platform {

std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return std::nullopt;
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    return std::nullopt;
  }
  // The input goes in pieces a ULONG can count.
  bool ok = true;
  for (std::size_t at = 0; ok && at < bytes.size();) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
    ok = BCRYPT_SUCCESS(::BCryptHashData(hash, const_cast<PUCHAR>(bytes.data() + at), piece, 0));
    at += piece;
  }
  ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  ::BCryptDestroyHash(hash);
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) return std::nullopt;
  return digest;
}

std::optional<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t>) { return std::nullopt; }

bool ed25519_verify(std::span<const std::uint8_t, 32>, std::span<const std::uint8_t>, std::span<const std::uint8_t>) {
  return false;
}

bool random_bytes(std::span<std::uint8_t> out) {
  for (std::size_t at = 0; at < out.size();) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(out.size() - at, 1u << 30));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out.data() + at, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    at += piece;
  }
  return true;
}

}  // namespace platform
