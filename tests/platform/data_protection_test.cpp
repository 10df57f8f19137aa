#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "platform/child_process.h"
#include "platform/host/data_protection.h"
#include "platform/host/scripting.h"

namespace platform::host {
namespace {

using platform_test::ChildProcess;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

class DataProtectionTest : public ::testing::Test {
 protected:
  Bytes protect(const Bytes& plain) {
    auto blob = dpapi.protect(plain);
    EXPECT_TRUE(blob.ok()) << blob.error().message;
    return blob.ok() ? *blob : Bytes{};
  }

  TestState state;
  HostDataProtection dpapi{state.state()};
  const Bytes secret = bytes("{\"token\":\"bearer-7f3a\",\"account\":\"u-1\"}");
};

TEST_F(DataProtectionTest, RoundTripHidesTheBytes) {
  const Bytes blob = protect(secret);
  EXPECT_GT(blob.size(), secret.size());
  EXPECT_EQ(std::search(blob.begin(), blob.end(), secret.begin(), secret.begin() + 12), blob.end());
  EXPECT_NE(protect(secret), blob);  // a fresh nonce each time
  auto plain = dpapi.unprotect(blob);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, secret);
}

TEST_F(DataProtectionTest, EmptyInputRoundTripsToEmpty) {
  const Bytes blob = protect({});
  EXPECT_FALSE(blob.empty());
  auto plain = dpapi.unprotect(blob);
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->empty());
}

TEST_F(DataProtectionTest, AnyDamagedByteIsRefused) {
  const Bytes blob = protect(secret);
  for (std::size_t i = 0; i < blob.size(); ++i) {
    Bytes damaged = blob;
    damaged[i] ^= 0x01;
    const auto refused = dpapi.unprotect(damaged);
    ASSERT_FALSE(refused.ok()) << "byte " << i;
    EXPECT_EQ(refused.error().message, "The data is invalid. (os error 13)");
  }
  EXPECT_FALSE(dpapi.unprotect(Bytes(blob.begin(), blob.end() - 1)).ok());
  EXPECT_FALSE(dpapi.unprotect(Bytes(blob.begin(), blob.begin() + 20)).ok());
  EXPECT_FALSE(dpapi.unprotect({}).ok());
  EXPECT_FALSE(dpapi.unprotect(secret).ok());  // never a pass-through
}

TEST_F(DataProtectionTest, OnlyTheSameUserCanUnprotect) {
  HostDataProtection alice(state.state(), "uid-1001");
  HostDataProtection bob(state.state(), "uid-1002");
  auto blob = alice.protect(secret);
  ASSERT_TRUE(blob.ok());
  EXPECT_EQ(bob.unprotect(*blob).error().code, 13);
  EXPECT_EQ(dpapi.unprotect(*blob).error().code, 13);
  EXPECT_EQ(*HostDataProtection(state.state(), "uid-1001").unprotect(*blob), secret);
}

TEST_F(DataProtectionTest, AnotherProcessOfTheUserSharesTheKey) {
  const Bytes blob = protect(secret);
  ChildProcess reader([&](ChildProcess::Channel&) {
    HostDataProtection own(state.state());
    auto plain = own.unprotect(blob);
    return plain && *plain == secret ? 0 : 1;
  });
  EXPECT_EQ(reader.wait(), 0);
}

TEST_F(DataProtectionTest, KeyFileIsPrivateAndAKeyOfItsOwn) {
  protect(secret);
  struct stat info {};
  ASSERT_EQ(::stat(dpapi.key_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);

  // A key of another length is damaged: it protects nothing.
  std::filesystem::resize_file(dpapi.key_path(), 16);
  EXPECT_EQ(dpapi.protect(secret).error().code, 13);
}

TEST_F(DataProtectionTest, ScriptedFailures) {
  state.fail_call("dpapi.protect", 13, 1);
  EXPECT_FALSE(dpapi.protect(secret).ok());
  const Bytes blob = protect(secret);
  state.fail_call("dpapi.unprotect", 5, 1);
  EXPECT_EQ(dpapi.unprotect(blob).error().code, 5);
  EXPECT_TRUE(dpapi.unprotect(blob).ok());
}

}  // namespace
}  // namespace platform::host
