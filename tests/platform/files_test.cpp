#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/host/files.h"
#include "platform/host/scripting.h"

namespace platform::host {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class FilesTest : public ::testing::Test {
 protected:
  FilesTest() : data(state.folder() / "data") { fs::create_directories(data); }

  std::unique_ptr<OpenFile> create(const fs::path& path) {
    auto file = files.create_new(path, file_share::read | file_share::write | file_share::remove);
    EXPECT_TRUE(file.ok()) << file.error().message;
    return file.ok() ? std::move(*file) : nullptr;
  }

  TestState state;
  HostFiles files{state.state()};
  fs::path data;
};

TEST_F(FilesTest, ReplacesTheTargetWhileStillOpen) {
  const fs::path target = data / "screenfit.json";
  const fs::path temporary = data / "screenfit.0123456789abcdef0123456789abcdef.tmp";
  write(target, "old");
  auto file = create(temporary);
  ASSERT_TRUE(file->write_all(std::string_view("{\"profiles\":[]}")).ok());
  ASSERT_TRUE(file->flush().ok());
  ASSERT_TRUE(file->rename_to(target).ok());
  ASSERT_TRUE(file->write_all(std::string_view("\n")).ok());  // still the same open file
  file->close();
  EXPECT_EQ(contents(target), "{\"profiles\":[]}\n");
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_TRUE(files.sync_folder(data).ok());
}

TEST_F(FilesTest, CreateNewRefusesAnExistingName) {
  write(data / "taken.tmp", "x");
  const auto refused = files.create_new(data / "taken.tmp", 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "File exists (os error 17)");
  EXPECT_EQ(contents(data / "taken.tmp"), "x");

  const auto no_folder = files.create_new(data / "missing" / "a.tmp", 0);
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().message, "No such file or directory (os error 2)");
}

TEST_F(FilesTest, EmptyWriteGivesAnEmptyFile) {
  auto file = create(data / "empty.tmp");
  ASSERT_TRUE(file->write_all(std::span<const std::uint8_t>()).ok());
  ASSERT_TRUE(file->flush().ok());
  file.reset();
  EXPECT_EQ(fs::file_size(data / "empty.tmp"), 0u);
}

TEST_F(FilesTest, ScriptedFailuresStopTheStepTheyName) {
  struct Case {
    const char* call;
    int code;
    const char* message;
  };
  for (const Case& c : {Case{"file.create", 13, "Permission denied (os error 13)"},
                        Case{"file.write", 28, "No space left on device (os error 28)"},
                        Case{"file.flush", 5, "Input/output error (os error 5)"},
                        Case{"file.rename", 16, "Device or resource busy (os error 16)"}}) {
    SCOPED_TRACE(c.call);
    const fs::path target = data / "target.json";
    const fs::path temporary = data / "target.tmp";
    write(target, "old");
    fs::remove(temporary);
    state.fail_call(c.call, c.code, 1);

    const std::string_view step = c.call;
    Error error;
    auto file = files.create_new(temporary, 0);
    if (!file.ok()) {
      error = file.error();
    } else if (auto w = (*file)->write_all(std::string_view("new")); !w.ok()) {
      error = w.error();
    } else if (auto f = (*file)->flush(); !f.ok()) {
      error = f.error();
    } else if (auto r = (*file)->rename_to(target); !r.ok()) {
      error = r.error();
    }
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(fs::exists(temporary), step != "file.create");
    EXPECT_EQ(fs::exists(temporary) ? contents(temporary) : "", step == "file.flush" || step == "file.rename" ? "new" : "");
  }
}

TEST_F(FilesTest, RemoveAndSyncReportTheirErrors) {
  write(data / "gone.tmp", "x");
  EXPECT_TRUE(files.remove_file(data / "gone.tmp").ok());
  EXPECT_EQ(files.remove_file(data / "gone.tmp").error().code, 2);
  write(data / "plain", "x");
  EXPECT_EQ(files.sync_folder(data / "plain").error().message, "Not a directory (os error 20)");
}

}  // namespace
}  // namespace platform::host
