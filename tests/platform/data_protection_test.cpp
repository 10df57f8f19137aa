// The host data protection's users, key file and scripted failures; what every back end does is
// in contract/data_protection.cpp.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "platform/host/data_protection.h"
#include "platform/host/scripting.h"

namespace platform::host {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

class DataProtectionTest : public ::testing::Test {
 protected:
  // A failure is recorded and gives an empty blob, so a test can carry on and fail at its own
  // check.
  Bytes protect(const Bytes& plain) {
    auto blob = dpapi.protect(plain);
    EXPECT_TRUE(blob.ok()) << blob.error().message;
    return blob.ok() ? *blob : Bytes{};
  }

  // Declared before the protection object, which is built from it and must be destroyed first.
  TestState state;
  HostDataProtection dpapi{state.state()};
  const Bytes secret = bytes("{\"token\":\"bearer-7f3a\",\"account\":\"u-1\"}");
};

TEST_F(DataProtectionTest, OnlyTheSameUserCanUnprotect) {
  // All the objects share one state, so the user id is what sets them apart. The last check uses a
  // new object with the first id, which shows that unprotecting does not depend on the object that
  // protected.
  HostDataProtection alice(state.state(), "uid-1001");
  HostDataProtection bob(state.state(), "uid-1002");
  auto blob = alice.protect(secret);
  ASSERT_TRUE(blob.ok());
  EXPECT_EQ(bob.unprotect(*blob).error().code, 13);
  EXPECT_EQ(dpapi.unprotect(*blob).error().code, 13);
  EXPECT_EQ(*HostDataProtection(state.state(), "uid-1001").unprotect(*blob), secret);
}

TEST_F(DataProtectionTest, KeyFileIsPrivateAndAKeyOfItsOwn) {
  // The blob is not needed: the call makes sure that the key file exists before it is inspected.
  protect(secret);
  struct stat info {};
  ASSERT_EQ(::stat(dpapi.key_path().c_str(), &info), 0);
  // Read and write for the owner, nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);

  // A key of another length is damaged: it protects nothing.
  std::filesystem::resize_file(dpapi.key_path(), 16);
  EXPECT_EQ(dpapi.protect(secret).error().code, 13);
}

TEST_F(DataProtectionTest, ScriptedFailures) {
  // The last argument limits the failure to one call, so the protect two lines down succeeds and
  // supplies a valid blob.
  state.fail_call("dpapi.protect", 13, 1);
  EXPECT_FALSE(dpapi.protect(secret).ok());
  const Bytes blob = protect(secret);
  state.fail_call("dpapi.unprotect", 5, 1);
  EXPECT_EQ(dpapi.unprotect(blob).error().code, 5);
  EXPECT_TRUE(dpapi.unprotect(blob).ok());
}

}  // namespace
}  // namespace platform::host
