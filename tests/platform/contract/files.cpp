// The file facility: a new file written, flushed and moved over its target while still open, as
// settings writes do, and its errors.
#include "platform/contract/backend.h"
#include "platform/contract/helpers.h"

namespace platform_contract {
namespace {

namespace fs = std::filesystem;
namespace share = platform::file_share;

// The cases act through the platform's file facility and look at the outcome with the standard
// library, so the facility is not its own witness. Every path they use lies in a "data" folder
// made during setup. Refusals are compared with what the back end gives for that failure, or with
// a Windows error code.
class FilesContract : public Contract {
 protected:
  void SetUp() override {
    Contract::SetUp();
    // A skip in the base setup only returns from that function, so it has to be asked about here
    // before anything is made.
    if (IsSkipped()) return;
    data = backend().folder() / "data";
    fs::create_directories(data);
  }

  platform::Files& files() { return system().files; }

  // By default other handles may read, write or remove the file while it is open; a case passes
  // less to have something refused. A failed creation is recorded and gives null, since a function
  // with a result cannot use ASSERT.
  std::unique_ptr<platform::OpenFile> create(const fs::path& path,
                                             std::uint32_t sharing = share::read | share::write | share::remove) {
    auto file = files().create_new(path, sharing);
    EXPECT_TRUE(file.ok()) << file.error().message;
    return file.ok() ? std::move(*file) : nullptr;
  }

  fs::path data;
};

TEST_F(FilesContract, ReplacesTheTargetWhileStillOpen) {
  const fs::path target = data / "screenfit.json";
  // In the same folder as the target, so the move is a plain rename and not a copy between
  // volumes.
  const fs::path temporary = data / "screenfit.0123456789abcdef0123456789abcdef.tmp";
  put(target, "old");
  auto file = create(temporary);
  ASSERT_TRUE(file->write_all(std::string_view("{\"profiles\":[]}")).ok());
  // The contents are flushed before the target's name points at them, so that an interruption
  // cannot leave the target with a half-written text.
  ASSERT_TRUE(file->flush().ok());
  const auto renamed = file->rename_to(target);
  ASSERT_TRUE(renamed.ok()) << renamed.error().message;
  ASSERT_TRUE(file->write_all(std::string_view("\n")).ok());  // still the same open file
  file->close();
  // Both writes are here, 15 bytes from before the rename and the newline after it, and nothing of
  // "old".
  EXPECT_EQ(contents_of(target), "{\"profiles\":[]}\n");
  EXPECT_FALSE(fs::exists(temporary));
  const auto synced = files().sync_folder(data);
  EXPECT_TRUE(synced.ok()) << synced.error().message;
}

TEST_F(FilesContract, CreateNewRefusesAnExistingNameOrAMissingFolder) {
  put(data / "taken.tmp", "x");
  const auto refused = files().create_new(data / "taken.tmp", 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, backend().error(Failure::file_exists).message);
  // A refused creation must not have truncated the file that was there.
  EXPECT_EQ(contents_of(data / "taken.tmp"), "x");

  const auto no_folder = files().create_new(data / "missing" / "a.tmp", 0);
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().message, backend().error(Failure::no_such_folder).message);
}

TEST_F(FilesContract, EmptyWriteGivesAnEmptyFile) {
  auto file = create(data / "empty.tmp", 0);
  // A default span has a null pointer and length zero; writing it must succeed and add nothing.
  ASSERT_TRUE(file->write_all(std::span<const std::uint8_t>()).ok());
  ASSERT_TRUE(file->flush().ok());
  // Opened with nothing shared, so the handle has to go before the file can be removed.
  file.reset();
  EXPECT_EQ(fs::file_size(data / "empty.tmp"), 0u);
  EXPECT_TRUE(files().remove_file(data / "empty.tmp").ok());
  EXPECT_FALSE(fs::exists(data / "empty.tmp"));
}

TEST_F(FilesContract, RemovingWhatIsNotThereFails) {
  put(data / "gone.tmp", "x");
  EXPECT_TRUE(files().remove_file(data / "gone.tmp").ok());
  const auto again = files().remove_file(data / "gone.tmp");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, backend().error(Failure::no_such_file).message);
  EXPECT_EQ(files().remove_file(data / "never.tmp").error().code, backend().error(Failure::no_such_file).code);
}

TEST_F(FilesContract, SyncingAFileAsAFolderFails) {
  put(data / "plain", "x");
  const auto refused = files().sync_folder(data / "plain");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, backend().error(Failure::not_a_folder).message);
}

// A rename over a target that another handle holds without sharing its deletion is refused, and
// the target kept; once that handle goes, the same open file may move.
TEST_F(FilesContract, ReplacingATargetHeldWithoutSharingFails) {
  const fs::path target = data / "held.json";
  // Shares reading alone, so while this handle lives nobody else may delete or replace the file.
  auto holder = create(target, share::read);
  ASSERT_TRUE(holder->write_all(std::string_view("kept")).ok());
  auto file = create(data / "held.tmp");
  ASSERT_TRUE(file->write_all(std::string_view("new")).ok());
  const auto refused = file->rename_to(target);
  ASSERT_FALSE(refused.ok());
  // Access denied.
  EXPECT_EQ(refused.error().code, 5);
  holder.reset();
  EXPECT_EQ(contents_of(target), "kept");
  EXPECT_TRUE(file->rename_to(target).ok());
}

TEST_F(FilesContract, HeldFolderCannotBeRemovedUntilReleased) {
  const fs::path folder = data / "held";
  fs::create_directories(folder);
  auto held = files().hold_folder(folder, share::read | share::write);
  ASSERT_TRUE(held.ok()) << held.error().message;
  std::error_code refused;
  EXPECT_FALSE(fs::remove(folder, refused));
  // remove() also returns false for a path that does not exist, but then leaves the error clear; a
  // set error shows a real refusal.
  EXPECT_TRUE(refused);
  held->reset();
  EXPECT_TRUE(fs::remove(folder));
}

TEST_F(FilesContract, HoldingAMissingFolderFails) {
  const auto missing = files().hold_folder(data / "never", 0);
  ASSERT_FALSE(missing.ok());
  // The last part of the path is what is missing, hence no_such_file; a file created below a
  // missing folder gets no_such_folder instead.
  EXPECT_EQ(missing.error().message, backend().error(Failure::no_such_file).message);
}

}  // namespace
}  // namespace platform_contract
