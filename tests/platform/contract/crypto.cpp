// The system's hashing, signature checks and random bytes, and our Base64, against known answers.
// The same file runs in the Windows suite under wine, where CNG and libgcrypt do the work.
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Crypto, Sha256KnownAnswers) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    const auto digest = platform::sha256(c.input);
    ASSERT_TRUE(digest) << c.input.size();
    EXPECT_EQ(platform::hex_lower(*digest), c.digest) << c.input.size();
  }
}

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
  }
  return out;
}

// The update signatures' digest: RFC 7693's answer for "abc", and the empty input's.
TEST(Crypto, Blake2b512KnownAnswers) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
      {"abc", "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
  };
  for (const auto& c : cases) {
    const auto digest = platform::blake2b512(bytes_of(c.input));
    ASSERT_TRUE(digest) << c.input;
    EXPECT_EQ(platform::hex_lower(*digest), c.digest) << c.input;
  }
}

// RFC 8032's first three test vectors, and each of them with a bit of the message, the
// signature or the key changed.
TEST(Crypto, Ed25519VerifiesTheRfcVectorsAndNothingChanged) {
  const struct {
    const char* key;
    const char* message;
    const char* signature;
  } cases[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& c : cases) {
    const auto key = from_hex(c.key);
    const auto message = from_hex(c.message);
    const auto signature = from_hex(c.signature);
    ASSERT_EQ(key.size(), 32u);
    const auto verify = [](std::vector<std::uint8_t> k, const std::vector<std::uint8_t>& s,
                           const std::vector<std::uint8_t>& m) {
      return platform::ed25519_verify(std::span<const std::uint8_t, 32>(k.data(), 32), s, m);
    };
    EXPECT_TRUE(verify(key, signature, message)) << c.key;
    auto other_message = message;
    other_message.push_back(0);
    EXPECT_FALSE(verify(key, signature, other_message)) << c.key;
    for (std::size_t at : {std::size_t{0}, std::size_t{40}, std::size_t{63}}) {
      auto changed = signature;
      changed[at] ^= 1;
      EXPECT_FALSE(verify(key, changed, message)) << c.key << " signature byte " << at;
    }
    auto other_key = key;
    other_key[7] ^= 1;
    EXPECT_FALSE(verify(other_key, signature, message)) << c.key;
    EXPECT_FALSE(verify(key, std::vector<std::uint8_t>(signature.begin(), signature.end() - 1), message)) << c.key;
  }
}

TEST(Crypto, Base64BothWaysWithEveryPadding) {
  const struct {
    const char* plain;
    const char* text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}, {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::base64(bytes_of(c.plain)), c.text);
    EXPECT_EQ(platform::from_base64(c.text), bytes_of(c.plain)) << c.text;
  }
}

TEST(Crypto, Base64RefusesWhatIsNotWholeGroupsOfItsAlphabet) {
  for (const char* text : {"Zg", "Zg=", "Zm9", "Zm9v!", "Zm 9v", "Zm9v-_==", "Z=g=", "=Zg=", "Zg==Zg=="}) {
    EXPECT_FALSE(platform::from_base64(text)) << text;
  }
}

// Only the canonical text of some bytes decodes: a last character before the padding that carries
// bits beyond them is refused, as is a text ending in three pad characters.
TEST(Crypto, Base64RefusesStrayBitsBeforeThePadding) {
  for (const char* text : {"Zh==", "Zv==", "Zm9=", "Zm8/Zm9=", "Z===", "===="}) {
    EXPECT_FALSE(platform::from_base64(text)) << text;
  }
  EXPECT_EQ(platform::from_base64("Zm8/Zm8="), bytes_of("fo?fo"));
}

TEST(Crypto, RandomBytesFillTheWholeBufferAndDiffer) {
  std::vector<std::uint8_t> first(64), second(64);
  ASSERT_TRUE(platform::random_bytes(first));
  ASSERT_TRUE(platform::random_bytes(second));
  EXPECT_NE(first, second);
  // 64 zero bytes from a working generator: about one chance in 2^512
  EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](std::uint8_t b) { return b != 0; }));
}

}  // namespace
