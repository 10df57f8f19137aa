/*
 * Hashes, verifies signatures and draws random bytes through two libraries: Windows CNG for
 * SHA-256 and the random generator, libgcrypt for BLAKE2b-512 and Ed25519. The libgcrypt functions
 * go through gcrypt_ready before their first library call. BLAKE2b comes as one call or as the
 * Blake2b512 object, which is fed by update and read once by finish. Failures are reported as
 * nullopt or false, without a cause.
 */
#include "platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>
#include <gcrypt.h>

#include <algorithm>
#include <climits>
#include <memory>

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
  // The first failure ends the loop, and the handles are still released below. Empty input skips
  // the loop and gives the digest of no bytes.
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

namespace {

// CNG has neither BLAKE2b nor Ed25519: libgcrypt gives both. The library wants its version check
// once before any other call; it keeps no secrets here, so it needs no secure memory.
bool gcrypt_ready() {
  // A function-local static runs its initialiser once, even when several threads arrive together;
  // a failed version check is remembered and not tried again.
  static const bool ready = [] {
    if (!::gcry_check_version(GCRYPT_VERSION)) return false;
    ::gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    ::gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

struct SexpFree {
  void operator()(gcry_sexp_t sexp) const { ::gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpFree>;

// The arguments must match the format: each %b takes an int length and then a pointer. A failed
// build gives null, which the caller has to test.
Sexp build(const char* format, auto... args) {
  gcry_sexp_t sexp = nullptr;
  if (::gcry_sexp_build(&sexp, nullptr, format, args...) != 0) return nullptr;
  return Sexp(sexp);
}

}  // namespace

std::optional<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> bytes) {
  if (!gcrypt_ready()) return std::nullopt;
  gcry_md_hd_t hash = nullptr;
  if (::gcry_md_open(&hash, GCRY_MD_BLAKE2B_512, 0) != 0) return std::nullopt;
  ::gcry_md_write(hash, bytes.data(), bytes.size());
  std::optional<std::array<std::uint8_t, 64>> digest;
  // The result points into memory the hash handle owns, so it is copied before the close.
  if (const unsigned char* result = ::gcry_md_read(hash, GCRY_MD_BLAKE2B_512)) {
    digest.emplace();
    std::copy_n(result, digest->size(), digest->begin());
  }
  ::gcry_md_close(hash);
  return digest;
}

Blake2b512::Blake2b512() {
  gcry_md_hd_t hash = nullptr;
  // failed_ covers both a library that is not ready and a handle that did not open; update and
  // finish test it before they use state_.
  failed_ = !gcrypt_ready() || ::gcry_md_open(&hash, GCRY_MD_BLAKE2B_512, 0) != 0;
  state_ = hash;
}

Blake2b512::~Blake2b512() {
  if (state_) ::gcry_md_close(static_cast<gcry_md_hd_t>(state_));
}

void Blake2b512::update(std::span<const std::uint8_t> piece) {
  if (failed_ || piece.empty()) return;
  ::gcry_md_write(static_cast<gcry_md_hd_t>(state_), piece.data(), piece.size());
}

// Setting failed_ also makes later updates do nothing. The handle stays open until the destructor
// closes it.
std::optional<std::array<std::uint8_t, 64>> Blake2b512::finish() {
  if (failed_) return std::nullopt;
  failed_ = true;  // finished: a second finish gives nothing
  const unsigned char* result = ::gcry_md_read(static_cast<gcry_md_hd_t>(state_), GCRY_MD_BLAKE2B_512);
  if (!result) return std::nullopt;
  std::array<std::uint8_t, 64> digest{};
  std::copy_n(result, digest.size(), digest.begin());
  return digest;
}

// Returns true only for a signature that verifies; a wrong length, a failed build and a library
// error all give the same false as a bad signature.
bool ed25519_verify(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message) {
  // the S-expression builder counts lengths in an int
  if (signature.size() != 64 || message.size() > static_cast<std::size_t>(INT_MAX) || !gcrypt_ready()) return false;
  // An empty message still needs a buffer to point at.
  static constexpr std::uint8_t kNothing = 0;
  const void* text = message.empty() ? &kNothing : message.data();
  const Sexp public_key = build("(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))", 32, key.data());
  // The 64 bytes are two halves: r is the first 32, s the last 32.
  const Sexp value = build("(sig-val(eddsa(r %b)(s %b)))", 32, signature.data(), 32, signature.data() + 32);
  // The cast cannot cut the length, as messages above INT_MAX were turned away at the top.
  const Sexp data = build("(data(flags eddsa)(hash-algo sha512)(value %b))", static_cast<int>(message.size()), text);
  if (!public_key || !value || !data) return false;
  return ::gcry_pk_verify(value.get(), data.get(), public_key.get()) == 0;
}

// On false the buffer may be partly filled, since earlier pieces stay in place, so its content
// must not be used. An empty buffer gives true without a call.
bool random_bytes(std::span<std::uint8_t> out) {
  for (std::size_t at = 0; at < out.size();) {
    // BCryptGenRandom counts in a ULONG, so a large buffer is filled in pieces of at most 1 GiB.
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(out.size() - at, 1u << 30));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out.data() + at, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    at += piece;
  }
  return true;
}

}  // namespace platform
