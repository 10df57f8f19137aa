/*
 * Wraps OpenSSL's digests and Ed25519 check, and the kernel's random source, behind calls that
 * report failure in their return value. The two one-shot hashes take a whole buffer, while the
 * streaming hash carries an OpenSSL context and one failure flag from construction through its
 * updates to the finish. A failure anywhere on that path surfaces only at the finish, as an empty
 * result.
 */
#include "platform/crypto.h"

#include <sys/random.h>

#include <cerrno>

#include <openssl/evp.h>

#include <memory>

namespace platform {

std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

std::optional<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

// A constructor has no result to report through, so a failed allocation or initialisation is kept
// in the flag, which turns later updates into no-ops.
Blake2b512::Blake2b512() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  state_ = context;
  failed_ = !context || EVP_DigestInit_ex(context, EVP_blake2b512(), nullptr) != 1;
}

// EVP_MD_CTX_free accepts null, so a failed allocation needs no check here.
Blake2b512::~Blake2b512() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_)); }

void Blake2b512::update(std::span<const std::uint8_t> piece) {
  if (failed_ || piece.empty()) return;
  failed_ = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), piece.data(), piece.size()) != 1;
}

std::optional<std::array<std::uint8_t, 64>> Blake2b512::finish() {
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  if (failed_ || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), digest.data(), &length) != 1 ||
      length != digest.size()) {
    failed_ = true;
    return std::nullopt;
  }
  failed_ = true;  // finished: a second finish gives nothing
  return digest;
}

bool ed25519_verify(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !context || signature.size() != 64) return false;
  // No digest is named because Ed25519 hashes internally; OpenSSL also offers it only through the
  // one-shot verify below, not through piecewise updates.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Errors can come back as negative values, so only exactly 1 counts as a valid signature.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// The kernel's generator, which OpenSSL's seeds from too: the window tokens of the start then do
// not wait for OpenSSL's initialisation (its configuration file, its providers).
bool random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // getrandom may deliver less than was asked, so the next call continues behind the bytes
    // already filled.
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace platform
