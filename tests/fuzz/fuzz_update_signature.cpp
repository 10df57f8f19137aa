// The update key and signature readers on any bytes: the bytes as a key file, and as a signature
// file over one package by one key. A signature that passes vouches for that package alone: the
// same package with one bit changed, or the package under another key id, fails.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "shell/update_signature.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// minisign's key and package of the seeds (tests/fuzz/seeds/fuzz_update_signature).
constexpr std::string_view kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDAwQUM1RjYxQTIwQ0ZCRApSV1M5enlBYTlzVUswSU1aNVVwVFh1aTc4d1pD"
    "aFZDNWwvZ3NVYnBnRnFQbEkvRWVjSW5YSTU4NQo=";
constexpr char kPackage[] = "MZ\x90\x00pylarix setup package under test\n";

std::vector<std::uint8_t> package() { return {kPackage, kPackage + sizeof kPackage - 1}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace shell::updater;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const PublicKey key = [] {
    auto read = read_public_key(kKey);
    check(read.ok());
    return *read;
  }();
  static const std::vector<std::uint8_t> signed_package = package();

  if (auto other = read_public_key(text)) (void)verify_signature(*other, text, signed_package);
  if (!verify_signature(key, text, signed_package)) return 0;
  for (std::size_t bit : {std::size_t{0}, size % (signed_package.size() * 8)}) {
    std::vector<std::uint8_t> changed = signed_package;
    changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    check(!verify_signature(key, text, changed));
  }
  PublicKey stranger = key;
  stranger.id[0] ^= 1;
  check(!verify_signature(stranger, text, signed_package));
  return 0;
}
