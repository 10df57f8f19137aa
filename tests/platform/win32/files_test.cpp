#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/win32/files.h"
#include "platform/win32/handle.h"

namespace platform::win32 {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class Win32FilesTest : public ::testing::Test {
 protected:
  Win32FilesTest() {
    data = fs::temp_directory_path() / ("pylarix-files-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(data);
    fs::create_directories(data);
  }
  ~Win32FilesTest() override {
    std::error_code ignored;
    fs::remove_all(data, ignored);
  }

  std::unique_ptr<OpenFile> create(const fs::path& path, std::uint32_t share) {
    auto file = files.create_new(path, share);
    EXPECT_TRUE(file.ok()) << file.error().message;
    return file.ok() ? std::move(*file) : nullptr;
  }

  Win32Files files;
  fs::path data;
};

constexpr std::uint32_t all_sharing = file_share::read | file_share::write | file_share::remove;

TEST_F(Win32FilesTest, ReplacesTheTargetWhileStillOpen) {
  const fs::path target = data / "screenfit.json";
  const fs::path temporary = data / "screenfit.0123456789abcdef0123456789abcdef.tmp";
  write(target, "old");
  auto file = create(temporary, all_sharing);
  ASSERT_TRUE(file->write_all(std::string_view("{\"profiles\":[]}")).ok());
  ASSERT_TRUE(file->flush().ok());
  const auto renamed = file->rename_to(target);
  ASSERT_TRUE(renamed.ok()) << renamed.error().message;
  ASSERT_TRUE(file->write_all(std::string_view("\n")).ok());  // still the same open file
  file->close();
  EXPECT_EQ(contents(target), "{\"profiles\":[]}\n");
  EXPECT_FALSE(fs::exists(temporary));
  const auto synced = files.sync_folder(data);
  EXPECT_TRUE(synced.ok()) << synced.error().message;
}

TEST_F(Win32FilesTest, ReplacingATargetThatAnotherHandleHoldsWithoutSharingFails) {
  const fs::path target = data / "held.json";
  write(target, "kept");
  win32::Handle holder(::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder);
  auto file = create(data / "held.tmp", all_sharing);
  ASSERT_TRUE(file->write_all(std::string_view("new")).ok());
  const auto refused = file->rename_to(target);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, 5);
  holder.reset();
  EXPECT_EQ(contents(target), "kept");
  EXPECT_TRUE(file->rename_to(target).ok());
}

TEST_F(Win32FilesTest, CreateNewRefusesAnExistingNameOrAMissingFolder) {
  write(data / "taken.tmp", "x");
  const auto refused = files.create_new(data / "taken.tmp", 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "The file exists. (os error 80)");
  EXPECT_EQ(contents(data / "taken.tmp"), "x");

  const auto no_folder = files.create_new(data / "missing" / "a.tmp", 0);
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().message, "The system cannot find the path specified. (os error 3)");
  EXPECT_EQ(files.remove_file(data / "never.tmp").error().code, 2);
}

TEST_F(Win32FilesTest, SharingBitsLimitWhatOtherHandlesMayDo) {
  struct Case {
    std::uint32_t share;
    DWORD access;
    bool opens;
  };
  for (const Case& c : {Case{0, GENERIC_READ, false}, Case{file_share::read, GENERIC_READ, true},
                        Case{file_share::read, GENERIC_WRITE, false}, Case{file_share::write, GENERIC_WRITE, true},
                        Case{file_share::read, DELETE, false}, Case{file_share::remove, DELETE, true}}) {
    const fs::path path = data / ("shared-" + std::to_string(c.share) + "-" + std::to_string(c.access) + ".tmp");
    auto file = create(path, c.share);
    win32::Handle other(::CreateFileW(path.c_str(), c.access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(bool(other), c.opens) << path.string();
    if (!c.opens) {
      EXPECT_EQ(::GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    }
  }
}

TEST_F(Win32FilesTest, HeldFolderCannotBeRemovedUntilReleased) {
  const fs::path folder = data / "held";
  fs::create_directories(folder);
  auto held = files.hold_folder(folder, file_share::read | file_share::write);
  ASSERT_TRUE(held.ok()) << held.error().message;
  EXPECT_FALSE(::RemoveDirectoryW(folder.c_str()));
  held->reset();
  EXPECT_TRUE(::RemoveDirectoryW(folder.c_str()));
  EXPECT_EQ(files.hold_folder(folder, 0).error().code, 2);
}

TEST_F(Win32FilesTest, EmptyWriteGivesAnEmptyFile) {
  auto file = create(data / "empty.tmp", 0);
  ASSERT_TRUE(file->write_all(std::span<const std::uint8_t>()).ok());
  ASSERT_TRUE(file->flush().ok());
  file.reset();
  EXPECT_EQ(fs::file_size(data / "empty.tmp"), 0u);
  EXPECT_TRUE(files.remove_file(data / "empty.tmp").ok());
  EXPECT_FALSE(fs::exists(data / "empty.tmp"));
}

}  // namespace
}  // namespace platform::win32
