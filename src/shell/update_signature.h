#pragma once
// Update signatures in minisign's format. The public key is the Base64 text of minisign's
// two-line key file (a comment line, then the Base64 of "Ed", the 8-byte key id and the 32-byte
// Ed25519 key). A signature is the Base64 text of minisign's four-line signature file: a comment
// line; the Base64 of the algorithm ("ED": the Ed25519 signature is of the package's BLAKE2b-512
// digest; "Ed": of the package itself), the key id and the 64-byte signature; the trusted comment
// line; and the Base64 of the global signature over the signature bytes and the trusted comment.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "shell/result.h"

namespace shell::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

Result<PublicKey> read_public_key(std::string_view base64_key_file);

// Nothing when `signature` is a signature of `package` by `key` whose trusted comment is signed too.
Result<void> verify_signature(const PublicKey& key, std::string_view base64_signature_file,
                              std::span<const std::uint8_t> package);

// The same for a package in a file, read back in pieces of kSignatureReadPiece (whole for the
// legacy "Ed" form, whose signature is of the package itself).
inline constexpr std::size_t kSignatureReadPiece = 1u << 20;
Result<void> verify_signature_of_file(const PublicKey& key, std::string_view base64_signature_file,
                                      const std::filesystem::path& package);

}  // namespace shell::updater
