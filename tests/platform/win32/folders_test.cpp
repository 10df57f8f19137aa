#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/win32/folders.h"
#include "platform/win32/handle.h"

namespace platform::win32 {
namespace {

namespace fs = std::filesystem;

class Win32FoldersTest : public ::testing::Test {
 protected:
  Win32FoldersTest() {
    root = folders.temporary_folder() / ("pylarix-folders-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~Win32FoldersTest() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  Win32Folders folders;
  fs::path root;
};

TEST_F(Win32FoldersTest, TheUsersFoldersAreTheSystemsOwn) {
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

TEST_F(Win32FoldersTest, ListingReportsNamesKindsAndSizes) {
  std::ofstream(root / "cache.bin", std::ios::binary) << std::string(1234, 'x');
  std::ofstream(root / fs::path(u8"Журнал.log"), std::ios::binary) << "";
  fs::create_directories(root / "shaders");
  auto listed = folders.list(root);
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  std::sort(listed->begin(), listed->end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].name, "cache.bin");
  EXPECT_EQ((*listed)[0].size, 1234u);
  EXPECT_FALSE((*listed)[0].directory);
  EXPECT_EQ((*listed)[1].name, "shaders");
  EXPECT_TRUE((*listed)[1].directory);
  EXPECT_EQ((*listed)[1].reparse_tag, 0u);
  EXPECT_EQ((*listed)[2].name, "Журнал.log");

  EXPECT_EQ(folders.list(root / "missing").error().code, 3);
  EXPECT_TRUE(folders.list(root / "shaders")->empty());
}

TEST_F(Win32FoldersTest, DeletionsRefuseFilesInUseAndFullFolders) {
  const fs::path file = root / "locked.tmp";
  std::ofstream(file) << "x";
  fs::create_directories(root / "full");
  std::ofstream(root / "full" / "a") << "a";
  {
    Handle open(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(open);
    EXPECT_EQ(folders.delete_file(file).error().code, 32);
  }
  EXPECT_TRUE(folders.delete_file(file).ok());
  EXPECT_EQ(folders.remove_folder(root / "full").error().code, 145);
  EXPECT_TRUE(folders.delete_file(root / "full" / "a").ok());
  EXPECT_TRUE(folders.remove_folder(root / "full").ok());
}

TEST_F(Win32FoldersTest, KindTellsFilesFoldersAndMissingPaths) {
  std::ofstream(root / "f") << "x";
  EXPECT_EQ(*folders.kind(root / "f"), PathKind::file);
  EXPECT_EQ(*folders.kind(root), PathKind::directory);
  EXPECT_EQ(*folders.kind(root / "none"), PathKind::missing);
  EXPECT_EQ(*folders.kind(root / "none" / "deeper"), PathKind::missing);
}

}  // namespace
}  // namespace platform::win32
