// Folder contents: listing with kinds and sizes, deleting files and empty folders, what a path is.
// The user's folders themselves are the system's (the simulated one's on the host) and are tested
// beside each back end.
#include <algorithm>
#include <fstream>

#include "platform/contract/backend.h"

namespace platform_contract {
namespace {

namespace fs = std::filesystem;
using platform::FolderEntry;
using platform::PathKind;

class FoldersContract : public Contract {
 protected:
  platform::Folders& folders() { return system().folders; }
};

TEST_F(FoldersContract, ListingReportsNamesKindsAndSizes) {
  const fs::path root = backend().folder();
  std::ofstream(root / "cache.bin", std::ios::binary) << std::string(1234, 'x');
  std::ofstream(root / fs::path(u8"Журнал.log"), std::ios::binary) << "";
  fs::create_directories(root / "shaders");
  auto listed = folders().list(root);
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

  EXPECT_EQ(folders().list(root / "missing").error().code, 3);
  EXPECT_TRUE(folders().list(root / "shaders")->empty());
}

TEST_F(FoldersContract, OnlyAnEmptyFolderIsRemoved) {
  const fs::path root = backend().folder();
  fs::create_directories(root / "full");
  std::ofstream(root / "full" / "a") << "a";
  EXPECT_EQ(folders().remove_folder(root / "full").error().code, 145);
  EXPECT_TRUE(folders().delete_file(root / "full" / "a").ok());
  EXPECT_FALSE(fs::exists(root / "full" / "a"));
  EXPECT_TRUE(folders().remove_folder(root / "full").ok());
  EXPECT_FALSE(fs::exists(root / "full"));
}

// A file that another handle holds without sharing its deletion is in use.
TEST_F(FoldersContract, AFileInUseIsNotDeleted) {
  const fs::path file = backend().folder() / "locked.tmp";
  {
    auto open = system().files.create_new(file, platform::file_share::read);
    ASSERT_TRUE(open.ok()) << open.error().message;
    EXPECT_EQ(folders().delete_file(file).error().code, 32);
  }
  EXPECT_TRUE(folders().delete_file(file).ok());
}

TEST_F(FoldersContract, KindTellsFilesFoldersAndMissingPaths) {
  const fs::path root = backend().folder();
  std::ofstream(root / "f") << "x";
  EXPECT_EQ(*folders().kind(root / "f"), PathKind::file);
  EXPECT_EQ(*folders().kind(root), PathKind::directory);
  EXPECT_EQ(*folders().kind(root / "none"), PathKind::missing);
  EXPECT_EQ(*folders().kind(root / "none" / "deeper"), PathKind::missing);
}

}  // namespace
}  // namespace platform_contract
