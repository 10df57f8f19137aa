// Package signatures made by Debian's minisign, verified against the update key: both of its
// signature forms, and every way a signature can fail to vouch for the bytes.
#include <gtest/gtest.h>

#include "shell/update_signature.h"
#include "modules/updater/minisign.h"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;
using updater_test::SigningKey;

struct Signatures : ::testing::Test {
  static inline fs::path folder;
  static inline std::unique_ptr<SigningKey> key, other;
  static void SetUpTestSuite() {
    folder = fs::temp_directory_path() / ("pylarix-signatures-" + std::to_string(::getpid()));
    key = std::make_unique<SigningKey>(folder / "key");
    other = std::make_unique<SigningKey>(folder / "other");
  }
  static void TearDownTestSuite() {
    key.reset();
    other.reset();
    fs::remove_all(folder);
  }
  static std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }
  PublicKey public_key() {
    auto read = read_public_key(key->public_key());
    EXPECT_TRUE(read) << read.error();
    return *read;
  }
};

const std::string kPackage = std::string("\x7f" "ELF the installer\0 with a zero", 30);

TEST_F(Signatures, BothFormsOfTheRightKeyVerify) {
  EXPECT_EQ(key->public_key().size(), 152u);
  for (bool legacy : {false, true}) {
    EXPECT_TRUE(verify_signature(public_key(), key->sign_bytes(kPackage, legacy), bytes(kPackage))) << legacy;
  }
}

TEST_F(Signatures, WhatDoesNotVouchForTheBytesIsRefused) {
  const std::string good = key->sign_bytes(kPackage);
  const std::string file = updater_test::read_bytes(folder / "key" / "package.minisig");
  auto lines = [&] {
    std::vector<std::string> out;
    std::stringstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u);
  auto joined = [](std::vector<std::string> parts) {
    std::string text;
    for (const std::string& part : parts) text += part + "\n";
    return updater_test::base64(text);
  };
  auto flipped = [](std::string line, std::size_t at) {
    line[at] = line[at] == 'A' ? 'B' : 'A';
    return line;
  };
  struct Case {
    std::string name;
    std::string signature;
    std::string package;
  };
  const std::vector<Case> cases = {
      {"other bytes", good, kPackage + "x"},
      {"one byte changed", good, std::string(kPackage).replace(5, 1, "#")},
      {"another key", other->sign_bytes(kPackage), kPackage},
      {"truncated", good.substr(0, good.size() - 8), kPackage},
      {"truncated file", joined({lines[0], lines[1], lines[2]}), kPackage},
      {"signature changed", joined({lines[0], flipped(lines[1], 40), lines[2], lines[3]}), kPackage},
      {"trusted comment changed", joined({lines[0], lines[1], lines[2] + " ", lines[3]}), kPackage},
      {"global signature changed", joined({lines[0], lines[1], lines[2], flipped(lines[3], 10)}), kPackage},
      {"not Base64", "!!" + good, kPackage},
      {"empty", "", kPackage},
  };
  for (const Case& test : cases) {
    EXPECT_FALSE(verify_signature(public_key(), test.signature, bytes(test.package))) << test.name;
  }
  // The untrusted comment is not signed, and may say anything.
  EXPECT_TRUE(verify_signature(public_key(), joined({"untrusted comment: anything", lines[1], lines[2], lines[3]}),
                               bytes(kPackage)));
}

TEST_F(Signatures, OnlyAMinisignEd25519KeyIsAKey) {
  EXPECT_TRUE(read_public_key(key->public_key()));
  const std::string file = updater_test::read_bytes(folder / "key" / "key.pub");
  EXPECT_FALSE(read_public_key(""));
  EXPECT_FALSE(read_public_key(file));  // not Base64 of it
  EXPECT_FALSE(read_public_key(updater_test::base64(file.substr(0, file.size() - 10))));
  EXPECT_FALSE(read_public_key(updater_test::base64(file.substr(file.find('\n') + 1))));
}

}  // namespace
}  // namespace shell::updater
