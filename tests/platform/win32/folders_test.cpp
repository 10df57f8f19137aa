// The user's folders as the system has them; what every back end does with folder contents is
// in contract/folders.cpp.
#include <gtest/gtest.h>

#include <algorithm>

#include <windows.h>

#include "platform/win32/folders.h"

namespace platform::win32 {
namespace {

namespace fs = std::filesystem;

TEST(Win32Folders, TheUsersFoldersAreTheSystemsOwn) {
  Win32Folders folders;
  const auto local = folders.local_app_data();
  ASSERT_TRUE(local.has_value());
  EXPECT_TRUE(fs::is_directory(*local));
  EXPECT_TRUE(fs::is_directory(folders.temporary_folder()));
  EXPECT_TRUE(fs::is_directory(folders.profile_folder()));
  EXPECT_TRUE(fs::exists(folders.windows_folder() / "system32"));
  const auto roots = folders.drive_roots();
  EXPECT_NE(std::find(roots.begin(), roots.end(), fs::path(L"C:\\")), roots.end());

  ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\\xD800" L"bad"));  // a lone surrogate
  EXPECT_EQ(folders.local_app_data(), std::nullopt);
  ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr));
  EXPECT_EQ(folders.local_app_data(), std::nullopt);
  ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", local->c_str()));
}

}  // namespace
}  // namespace platform::win32
