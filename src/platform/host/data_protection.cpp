/*
 * Seals and opens byte strings with AES-256-GCM under a per-user key file that is created the
 * first time either direction needs it. Both directions first take an injected fault if one is
 * set, then fetch the key from disk anew, as no copy is kept in the object. Sealing lays out
 * header, nonce, ciphertext and tag in one buffer; opening cuts the same layout apart by fixed
 * offsets, so the two must change together. System errors are translated from errno to Windows
 * codes, and cipher failures become invalid data.
 */
#include "platform/host/data_protection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

namespace platform::host {
namespace {

constexpr std::array<std::uint8_t, 5> header{'P', 'X', 'D', 'P', 1};
constexpr std::size_t key_size = 32;
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;

Error errno_error(int code) { return windows_error(windows_code_from_errno(code)); }

// On failure errno is left as getrandom set it, and callers build their error from it.
bool fill_random(std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::getrandom(out + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The whole file when it holds exactly a key; an empty vector when it does not exist.
Result<std::vector<std::uint8_t>> read_key(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::vector<std::uint8_t>{};
    return errno_error(errno);
  }
  // One byte more than a key, so that an overlong file shows itself: a 40-byte file stops at 33
  // bytes read, which is not 32 and is refused.
  std::vector<std::uint8_t> key(key_size + 1);
  std::size_t done = 0;
  while (done < key.size()) {
    const ssize_t n = ::read(fd, key.data() + done, key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both end the loop; the count check below then refuses whatever
    // came up short.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done != key_size) return windows_error(win::invalid_data);  // a damaged key protects nothing
  key.resize(key_size);
  return key;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

int as_int(std::size_t size) { return static_cast<int>(size); }

}  // namespace

std::string current_user() { return "uid-" + std::to_string(::getuid()); }

HostDataProtection::HostDataProtection(StateFolder folder, std::string user)
    : folder_(std::move(folder)), user_(std::move(user)) {}

std::filesystem::path HostDataProtection::key_path() const {
  std::string stem;
  for (char c : user_) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    // Other bytes become a percent sign and their decimal value, so "a/b" gives "a%47b" and a
    // slash in the user name cannot lead into another folder.
    stem += plain ? std::string(1, c) : "%" + std::to_string(static_cast<unsigned char>(c));
  }
  return folder_.entry("dpapi/" + stem + ".key");
}

Result<std::vector<std::uint8_t>> HostDataProtection::key() {
  std::filesystem::path path;
  try {
    path = key_path();
  } catch (const std::system_error& failure) {
    return errno_error(failure.code().value());
  }
  Result<std::vector<std::uint8_t>> existing = read_key(path);
  // Returns an error as well as a found key; only a missing file goes on. A damaged key file is
  // therefore reported and never replaced here.
  if (!existing || !existing->empty()) return existing;

  // First use: write the key under a name of our own, then link it into place, so that
  // processes starting together agree on one key and none reads a half-written one.
  std::array<std::uint8_t, key_size> fresh{};
  if (!fill_random(fresh.data(), fresh.size())) return errno_error(errno);
  std::filesystem::path temporary = path;
  // The process id keeps processes that start together from writing to the same temporary file.
  temporary += "." + std::to_string(::getpid()) + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno_error(errno);
  // The bytes are flushed before the link gives them their final name, so that name should not
  // outlive a crash without its content.
  const bool written = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) && ::fsync(fd) == 0;
  // Saved at once, since close and unlink may overwrite errno.
  const int saved = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temporary.c_str());
    return errno_error(saved);
  }
  // Unlike a rename, link refuses to replace an existing name. If two processes race, the second
  // gets EEXIST, drops its own key and reads the first one's below.
  const int linked = ::link(temporary.c_str(), path.c_str());
  const int link_error = errno;
  ::unlink(temporary.c_str());
  if (linked != 0 && link_error != EEXIST) return errno_error(link_error);
  return read_key(path);
}

Result<std::vector<std::uint8_t>> HostDataProtection::protect(std::span<const std::uint8_t> plain) {
  if (auto code = folder_.take_fault("dpapi.protect")) return windows_error(*code);
  if (plain.size() > std::numeric_limits<std::uint32_t>::max() - 64) return windows_error(win::invalid_parameter);
  Result<std::vector<std::uint8_t>> secret = key();
  if (!secret) return secret.error();

  // The blob is 33 bytes longer than the input (5 + 12 + 16), so 10 plain bytes give 43.
  std::vector<std::uint8_t> blob(header.size() + nonce_size + plain.size() + tag_size);
  std::memcpy(blob.data(), header.data(), header.size());
  std::uint8_t* nonce = blob.data() + header.size();
  std::uint8_t* cipher = nonce + nonce_size;
  // GCM loses its protection if a nonce repeats under one key, so each blob draws a new one.
  if (!fill_random(nonce, nonce_size)) return errno_error(errno);

  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  // The order matters: cipher, nonce length, then key and nonce. The update without an output
  // buffer feeds the header in as authenticated data, before any plaintext. The tag exists only
  // after the final step. GCM adds no padding, so the tag's place follows from the plaintext size
  // alone.
  const bool sealed =
      context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, as_int(nonce_size), nullptr) == 1 &&
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, secret->data(), nonce) == 1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length, header.data(), as_int(header.size())) == 1 &&
      (plain.empty() || EVP_EncryptUpdate(context.get(), cipher, &length, plain.data(), as_int(plain.size())) == 1) &&
      EVP_EncryptFinal_ex(context.get(), cipher + plain.size(), &length) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, as_int(tag_size), cipher + plain.size()) == 1;
  if (!sealed) return windows_error(win::invalid_data);
  return blob;
}

Result<std::vector<std::uint8_t>> HostDataProtection::unprotect(std::span<const std::uint8_t> blob) {
  if (auto code = folder_.take_fault("dpapi.unprotect")) return windows_error(*code);
  // The size check comes first: it keeps the comparison inside the blob and the subtraction for
  // the ciphertext size from wrapping. A blob of exactly 33 bytes passes and holds an empty
  // plaintext.
  if (blob.size() < header.size() + nonce_size + tag_size ||
      std::memcmp(blob.data(), header.data(), header.size()) != 0) {
    return windows_error(win::invalid_data);
  }
  Result<std::vector<std::uint8_t>> secret = key();
  if (!secret) return secret.error();

  const std::uint8_t* nonce = blob.data() + header.size();
  const std::uint8_t* cipher = nonce + nonce_size;
  const std::size_t cipher_size = blob.size() - header.size() - nonce_size - tag_size;
  std::array<std::uint8_t, tag_size> tag{};
  std::memcpy(tag.data(), cipher + cipher_size, tag_size);
  std::vector<std::uint8_t> plain(cipher_size);

  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  // Mirrors the sealing steps, except that the tag is handed over before the final step, which is
  // where it is compared. Until that succeeds the decrypted bytes are unverified, so they are
  // returned only afterwards.
  const bool opened =
      context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, as_int(nonce_size), nullptr) == 1 &&
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, secret->data(), nonce) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length, header.data(), as_int(header.size())) == 1 &&
      (cipher_size == 0 || EVP_DecryptUpdate(context.get(), plain.data(), &length, cipher, as_int(cipher_size)) == 1) &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, as_int(tag_size), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), plain.data() + cipher_size, &length) == 1;
  if (!opened) return windows_error(win::invalid_data);
  return plain;
}

}  // namespace platform::host
