/*
 * Reads minisign public keys and signatures out of their Base64 wrapping and checks a package
 * against them, from memory or from a file. Both verify functions first call read_signature, which
 * parses the text and refuses a signature of another key. They then pick the signed message by the
 * algorithm, the package itself or its BLAKE2b-512 digest, and hand it to check. Success means
 * that both Ed25519 signatures held, the package's and the trusted comment's.
 */
#include "shell/update_signature.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto.h"

namespace shell::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Strict Base64: whole groups of four, padding only at the end, nothing else.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // An empty text is refused too, so a blank line where a key or signature belongs fails here. The
  // cap of 1 MiB is on the encoded characters and is tested before anything is decoded.
  if (text.empty() || text.size() % 4 != 0 || text.size() > (1u << 20)) return std::nullopt;
  const auto valid = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  std::size_t padding = 0;
  if (text.ends_with("==")) padding = 2;
  else if (text.ends_with('=')) padding = 1;
  // Only the counted padding is left out of the check, so an equals sign further in fails: for
  // "QQ==" the two characters "QQ" are checked, while "Q===" fails on its second character.
  if (!std::all_of(text.begin(), text.end() - padding, valid)) return std::nullopt;
  return platform::from_base64(text);
}

// The lines of a decoded file; one final line feed (or CR LF) allowed after the last.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into the caller's text and hold only while its bytes do. A text of "a",
  // feed, "b", feed gives two lines because nothing is left after the last feed; a second feed at
  // the end would add an empty line and break the count the readers insist on.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ed25519_verify(const PublicKey& key, std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message) {
  return platform::ed25519_verify(std::span<const std::uint8_t, 32>(key.key.data(), 32), signature, message);
}

std::optional<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> data) {
  return platform::blake2b512(data);
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Result<PublicKey> read_public_key(std::string_view base64_key_file) {
  auto file = decode_base64(base64_key_file);
  if (!file) return Failure{"the update key is not Base64"};
  const auto lines = lines_of(as_text(*file));
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return Failure{"the update key is not a minisign key"};
  auto line = decode_base64(lines[1]);
  if (!line || line->size() != 42 || (*line)[0] != 'E' || (*line)[1] != 'd') {
    return Failure{"the update key is not an Ed25519 minisign key"};
  }
  PublicKey key;
  std::memcpy(key.id.data(), line->data() + 2, 8);
  std::memcpy(key.key.data(), line->data() + 10, 32);
  return key;
}

namespace {

// A parsed signature file. trusted is a view into the decoded file, which the caller of
// read_signature owns, so that buffer must outlive this object.
struct Signature {
  std::vector<std::uint8_t> signature;  // algorithm, key id, the Ed25519 signature
  std::vector<std::uint8_t> global;
  std::string_view trusted;
  bool prehashed = false;
  std::span<const std::uint8_t> bare() const { return {signature.data() + 10, 64}; }
};

Result<Signature> read_signature(const PublicKey& key, std::string_view base64_signature_file,
                                 std::vector<std::uint8_t>& file) {
  auto decoded = decode_base64(base64_signature_file);
  if (!decoded) return Failure{"the signature is not Base64"};
  // Moved into the caller's buffer before the lines are cut, since the trusted comment returned
  // below points into it; a local buffer would leave that view dangling.
  file = std::move(*decoded);
  const auto lines = lines_of(as_text(file));
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return Failure{"the signature is not a minisign signature"};
  }
  auto signature = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  if (!signature || signature->size() != 74 || !global || global->size() != 64) {
    return Failure{"the signature is not a minisign signature"};
  }
  const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
  const bool legacy = (*signature)[0] == 'E' && (*signature)[1] == 'd';
  if (!prehashed && !legacy) return Failure{"the signature's algorithm is not Ed25519"};
  if (!std::equal(key.id.begin(), key.id.end(), signature->begin() + 2)) return Failure{"the signature is of another key"};
  return Signature{std::move(*signature), std::move(*global), lines[2].substr(kTrustedPrefix.size()), prehashed};
}

// The signature over the message (the digest when prehashed), then the trusted comment's.
Result<void> check(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> message) {
  if (!ed25519_verify(key, signature.bare(), message)) return Failure{"the package signature does not match"};
  // The global signature covers the 64 bare bytes followed by the trusted comment without its
  // prefix and line ending. A comment of 20 bytes thus makes a message of 84; the algorithm and
  // key id are not part of it.
  std::vector<std::uint8_t> covered(signature.bare().begin(), signature.bare().end());
  covered.insert(covered.end(), signature.trusted.begin(), signature.trusted.end());
  if (!ed25519_verify(key, signature.global, covered)) return Failure{"the trusted comment's signature does not match"};
  return {};
}

}  // namespace

Result<void> verify_signature(const PublicKey& key, std::string_view base64_signature_file,
                              std::span<const std::uint8_t> package) {
  std::vector<std::uint8_t> file;
  auto signature = read_signature(key, base64_signature_file, file);
  if (!signature) return Failure{signature.error()};
  if (!signature->prehashed) return check(key, *signature, package);
  auto digest = blake2b512(package);
  if (!digest) return Failure{"the package digest failed"};
  return check(key, *signature, *digest);
}

Result<void> verify_signature_of_file(const PublicKey& key, std::string_view base64_signature_file,
                                      const std::filesystem::path& package) {
  std::vector<std::uint8_t> file;
  auto signature = read_signature(key, base64_signature_file, file);
  if (!signature) return Failure{signature.error()};
  std::ifstream in(package, std::ios::binary);
  if (!in) return Failure{"the package cannot be read back"};
  if (!signature->prehashed) {
    // The legacy form signs the package itself, which Ed25519 takes whole.
    std::vector<std::uint8_t> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Failure{"the package cannot be read back"};
    return check(key, *signature, whole);
  }
  platform::Blake2b512 hash;
  std::vector<char> piece(kSignatureReadPiece);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    // The last read usually comes up short and sets the stream's fail state, but gcount still
    // gives the bytes it got, so they are hashed before the loop ends. A file of 2.5 MiB is hashed
    // as 1, 1 and 0.5 MiB.
    hash.update(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), static_cast<std::size_t>(in.gcount())));
  }
  // Reaching the end of the file also stops the loop, so only bad tells a read error from a normal
  // end.
  if (in.bad()) return Failure{"the package cannot be read back"};
  auto digest = hash.finish();
  if (!digest) return Failure{"the package digest failed"};
  return check(key, *signature, *digest);
}

}  // namespace shell::updater
