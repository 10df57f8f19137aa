// Data protection for the current user: what a blob hides, what a damaged one gives, and that
// another process of the user reads it.
#include <algorithm>

#include "platform/contract/backend.h"
#include "platform/crypto.h"

namespace platform_contract {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Seals bytes with the system's data protection and opens them again, in this process and in a
// second one. The fixture's protect() reports a failure to the running test and gives an empty
// blob, so the tests work on plain byte vectors. Most of them seal the fixture's secret, then
// alter, shorten or replace the blob and expect unprotect() to refuse it.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

class DataProtectionContract : public Contract {
 protected:
  platform::DataProtection& protection() { return system().data_protection; }

  Bytes protect(const Bytes& plain) {
    auto blob = protection().protect(plain);
    EXPECT_TRUE(blob.ok()) << blob.error().message;
    return blob.ok() ? *blob : Bytes{};
  }

  const Bytes secret = bytes_of("{\"token\":\"bearer-7f3a\",\"account\":\"u-1\"}");
};

TEST_F(DataProtectionContract, RoundTripHidesTheBytes) {
  for (const Bytes& plain : {secret, bytes_of("token-абв"), Bytes(70000, 'x')}) {
    SCOPED_TRACE(plain.size());
    const Bytes blob = protect(plain);
    EXPECT_GT(blob.size(), plain.size());
    // Twelve bytes is the whole of the shortest input: "token-" takes six and the three Cyrillic
    // letters two each in UTF-8. A shorter input would make this range run past its end.
    EXPECT_EQ(std::search(blob.begin(), blob.end(), plain.begin(), plain.begin() + 12), blob.end());
    EXPECT_NE(protect(plain), blob);  // a fresh nonce each time
    auto back = protection().unprotect(blob);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, plain);
  }
}

TEST_F(DataProtectionContract, EmptyInputRoundTripsToEmpty) {
  const Bytes blob = protect({});
  EXPECT_FALSE(blob.empty());
  auto plain = protection().unprotect(blob);
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  EXPECT_TRUE(plain->empty());
}

TEST_F(DataProtectionContract, AnyDamagedByteIsRefused) {
  // An empty blob would skip the loop, but protect() has by then marked the test as failed.
  const Bytes blob = protect(secret);
  for (std::size_t i = 0; i < blob.size(); ++i) {
    Bytes damaged = blob;
    damaged[i] ^= 0x01;
    const auto refused = protection().unprotect(damaged);
    ASSERT_FALSE(refused.ok()) << "byte " << i;
    EXPECT_EQ(refused.error().message, "The data is invalid. (os error 13)") << "byte " << i;
  }
}

TEST_F(DataProtectionContract, ADamagedSealIsRefused) {
  Bytes blob = protect(secret);
  blob[blob.size() - 5] ^= 0x40;
  EXPECT_FALSE(protection().unprotect(blob).ok());
}

TEST_F(DataProtectionContract, WhatIsNoWholeBlobIsRefused) {
  const Bytes blob = protect(secret);
  EXPECT_FALSE(protection().unprotect(Bytes(blob.begin(), blob.end() - 1)).ok());
  EXPECT_FALSE(protection().unprotect(Bytes(blob.begin(), blob.begin() + 20)).ok());
  EXPECT_FALSE(protection().unprotect({}).ok());
  EXPECT_FALSE(protection().unprotect(Bytes{1, 2, 3}).ok());
  EXPECT_FALSE(protection().unprotect(secret).ok());  // never a pass-through
}

TEST_F(DataProtectionContract, AnotherProcessOfTheUserReadsTheBlob) {
  const Bytes blob = protect(secret);
  // Base64 carries the blob's arbitrary bytes through a text argument, and the answer comes back
  // the same way.
  auto reader = backend().start("unprotect", platform::base64(blob));
  EXPECT_EQ(reader->hear(), platform::base64(secret));
  EXPECT_EQ(reader->wait(), 0);
}

}  // namespace
}  // namespace platform_contract
