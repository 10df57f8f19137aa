// Package signatures made by Debian's minisign, verified against the update key: both of its
// signature forms, and every way a signature can fail to vouch for the bytes. The same cases run
// over OpenSSL in the Linux suite and over libgcrypt in the Windows one under wine.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "modules/updater/signature_cases.h"
#include "platform/crypto.h"
#include "shell/update_signature.h"

namespace shell::updater {
namespace {

using updater_test::signed_package;

// The span only views the string's memory, so the string has to outlive the call that reads it. A
// temporary passed here lasts until the end of the full expression, which is enough for the calls
// below.
std::span<const std::uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string base64(const std::string& text) { return platform::base64(bytes(text)); }

// A key that can't be read is recorded as a failure, and an empty key is returned in its place so
// the calling test goes on. ASSERT_TRUE can't be used, because it returns without a value and this
// function has one to give.
PublicKey public_key() {
  auto read = read_public_key(signed_package().key);
  EXPECT_TRUE(read) << read.error();
  return read ? *read : PublicKey{};
}

TEST(Signatures, BothFormsOfTheRightKeyVerify) {
  const auto& signed_ = signed_package();
  EXPECT_EQ(signed_.key.size(), 152u);
  EXPECT_TRUE(verify_signature(public_key(), signed_.signature, bytes(signed_.package)));
  EXPECT_TRUE(verify_signature(public_key(), signed_.legacy, bytes(signed_.package)));
}

TEST(Signatures, WhatDoesNotVouchForTheBytesIsRefused) {
  const auto& signed_ = signed_package();
  const std::string& package = signed_.package;
  const std::string& good = signed_.signature;
  // getline drops the newlines, and a newline at the end of the file adds no empty fifth line.
  auto lines = [&] {
    std::vector<std::string> out;
    std::stringstream in(signed_.signature_file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }();
  // The cases index up to lines[3], so a file of another length must stop the test here.
  ASSERT_EQ(lines.size(), 4u);
  // Puts back the newline getline took from each line and encodes the file afresh. The outer
  // Base64 is therefore sound, and a refusal comes from what the lines hold.
  auto joined = [](std::vector<std::string> parts) {
    std::string text;
    for (const std::string& part : parts) text += part + "\n";
    return base64(text);
  };
  // The replaced character is sure to differ and still belongs to the Base64 alphabet, so the line
  // decodes to other bytes instead of failing to decode. Character 40 carries the top six bits of
  // byte 30, as 40 * 6 / 8 = 30.
  auto flipped = [](std::string line, std::size_t at) {
    line[at] = line[at] == 'A' ? 'B' : 'A';
    return line;
  };
  struct Case {
    std::string name;
    std::string signature;
    std::string package;
  };
  // Each case but the one with another key and the empty one starts from the good pair and spoils
  // one thing. "truncated" cuts 8 characters, two whole Base64 groups, so the remainder keeps a
  // length that is a multiple of four.
  const std::vector<Case> cases = {
      {"other bytes", good, package + "x"},
      {"one byte changed", good, std::string(package).replace(5, 1, "#")},
      {"another key", signed_.other_key, package},
      {"truncated", good.substr(0, good.size() - 8), package},
      {"truncated file", joined({lines[0], lines[1], lines[2]}), package},
      {"signature changed", joined({lines[0], flipped(lines[1], 40), lines[2], lines[3]}), package},
      {"trusted comment changed", joined({lines[0], lines[1], lines[2] + " ", lines[3]}), package},
      {"global signature changed", joined({lines[0], lines[1], lines[2], flipped(lines[3], 10)}), package},
      {"not Base64", "!!" + good, package},
      {"empty", "", package},
  };
  for (const Case& test : cases) {
    EXPECT_FALSE(verify_signature(public_key(), test.signature, bytes(test.package))) << test.name;
  }
  // The untrusted comment is not signed, and may say anything.
  EXPECT_TRUE(verify_signature(public_key(), joined({"untrusted comment: anything", lines[1], lines[2], lines[3]}),
                               bytes(package)));
}

TEST(Signatures, OnlyAMinisignEd25519KeyIsAKey) {
  const auto& signed_ = signed_package();
  EXPECT_TRUE(read_public_key(signed_.key));
  const std::string& file = signed_.key_file;
  EXPECT_FALSE(read_public_key(""));
  EXPECT_FALSE(read_public_key(file));  // not Base64 of it
  EXPECT_FALSE(read_public_key(base64(file.substr(0, file.size() - 10))));
  // Dropping everything up to the first newline leaves the key line without its comment line,
  // which is refused even though the key itself is whole.
  EXPECT_FALSE(read_public_key(base64(file.substr(file.find('\n') + 1))));
}

}  // namespace
}  // namespace shell::updater
