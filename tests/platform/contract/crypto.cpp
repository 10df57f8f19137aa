// The system's hashing and random bytes, and our Base64, against known answers. The same file runs
// in the Windows suite under wine, where CNG does the hashing.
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
