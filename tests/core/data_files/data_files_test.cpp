/*
 * Exercises settings storage against a simulated platform: replacing a file whole, choosing the
 * data folder, protecting bytes and announcing a change. The write and protection tests run the
 * code under test over host doubles built on one scripted state, whose injected faults make a
 * named platform call fail, and then look at the real files in a temporary folder. The folder
 * tests steer the result through environment variables instead, so their fixture clears these
 * first and restores them afterwards. Error texts are compared literally, which makes their
 * wording part of what is being held fixed.
 */
#include "core/data_files/data_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/host/data_protection.h"
#include "platform/host/files.h"
#include "platform/host/processes.h"
#include "platform/host/scripting.h"

namespace data_files {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;

// Copies the characters alone, with no terminating zero, so the size equals that of the text.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Reads in binary so that line ends stay as stored. A file that cannot be opened gives an empty
// string rather than an error, so a comparison with empty text would not prove that the file
// exists.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Truncates whatever was there. The stream is a temporary that closes at the end of the statement,
// so the bytes can be read back on the next line. It makes no folders and reports no failure.
void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Lists one level, folders included, as a sorted set, so comparisons don't depend on the order of
// the directory. A missing folder throws.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// ---- atomic writes

class AtomicWriteTest : public ::testing::Test {
 protected:
  // The tests work in a subfolder, so the full listing of names compared after a write holds just
  // what the test and the write put there.
  AtomicWriteTest() : data(state.folder() / "data") { fs::create_directories(data); }

  platform::Result<void> write_settings(const fs::path& target, std::string_view text) {
    return atomic_write_settings(files, processes, target, text);
  }

  // Declared first because the two doubles below are built from it; members are destroyed in
  // reverse, so it also outlives them.
  platform::host::TestState state;
  platform::host::HostFiles files{state.state()};
  platform::host::HostProcesses processes{state.state()};
  fs::path data;
};

// The old text is longer than the new one, so writing over it in place without truncation would
// leave a tail and fail the comparison.
TEST_F(AtomicWriteTest, ReplacesTheTargetAndLeavesNothingElse) {
  const fs::path target = data / "screenfit.json";
  write(target, "{\"profiles\":[1,2,3,4,5,6,7,8,9]}");
  const auto written = write_settings(target, "{\"profiles\":[]}");
  ASSERT_TRUE(written.ok()) << written.error().message;
  EXPECT_EQ(contents(target), "{\"profiles\":[]}");
  EXPECT_EQ(names_in(data), std::set<std::string>{"screenfit.json"});

  // A new file, and one without an extension, the same way.
  ASSERT_TRUE(write_settings(data / "optimizer.json", "{}").ok());
  ASSERT_TRUE(write_settings(data / "settings", "plain").ok());
  EXPECT_EQ(contents(data / "settings"), "plain");
  EXPECT_EQ(names_in(data), (std::set<std::string>{"optimizer.json", "screenfit.json", "settings"}));
}

// Zero bytes are valid content: the target must become a file of size 0, neither removed nor left
// with its old bytes.
TEST_F(AtomicWriteTest, EmptyBytesGiveAnEmptyTarget) {
  const fs::path target = data / "cloud-pending.bin";
  write(target, "old blob");
  ASSERT_TRUE(atomic_write_settings(files, processes, target, std::span<const std::uint8_t>()).ok());
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(names_in(data), std::set<std::string>{"cloud-pending.bin"});
}

// Walks through the steps of a write in turn, failing one per round. Whichever step fails, the
// caller gets that step's code and text, the old content is intact and the temporary is gone.
TEST_F(AtomicWriteTest, AFailingStepKeepsTheOldTargetWholeAndLeavesNoTemporary) {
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
    const fs::path target = data / "system-metrics.json";
    // Written anew in each round, so a round doesn't depend on what the previous one left.
    write(target, "{\"old\":true}");
    state.fail_call(c.call, c.code, 1);

    const auto written = write_settings(target, "{\"new\":true}");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, c.code);
    EXPECT_EQ(written.error().message, c.message);
    EXPECT_EQ(contents(target), "{\"old\":true}");
    EXPECT_EQ(names_in(data), std::set<std::string>{"system-metrics.json"});
    // Faults belong to the shared state; clearing them keeps one round's fault out of the next
    // round's write.
    state.clear_faults();
  }
}

// The rename comes after the new bytes are in the temporary, so a failure here must clean up that
// file and must not leave a target that was not there before.
TEST_F(AtomicWriteTest, AFailureWithoutAnOldTargetLeavesTheFolderEmpty) {
  state.fail_call("file.rename", 5, 1);
  EXPECT_FALSE(write_settings(data / "zoom-visuals.json", "{}").ok());
  EXPECT_TRUE(names_in(data).empty());
}

// The random bytes name the temporary, so they are needed before any file is made. The message
// tells which failure was met: the one about the ID, not the permission error armed for file
// creation.
TEST_F(AtomicWriteTest, WithoutRandomBytesNothingIsTouched) {
  const fs::path target = data / "optimizer.json";
  write(target, "{\"old\":1}");
  state.fail_call("random.bytes", 5);
  state.fail_call("file.create", 13);  // would show if the write went on to the disk
  const auto written = write_settings(target, "{\"new\":1}");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "Не удалось создать ID");
  EXPECT_EQ(contents(target), "{\"old\":1}");
  EXPECT_EQ(names_in(data), std::set<std::string>{"optimizer.json"});
}

// The write doesn't create parent folders; making the data folder is the job of app_data_file.
TEST_F(AtomicWriteTest, AMissingFolderFailsAtCreation) {
  const auto written = write_settings(data / "missing" / "screenfit.json", "{}");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(data / "missing"));
}

TEST_F(AtomicWriteTest, AFailedFolderSyncStillCountsAsWritten) {
  // The rename has happened by then: reporting a failure would tell the user the old bytes stayed.
  state.fail_call("file.sync_folder", 5);
  const fs::path target = data / "screenfit.json";
  write(target, "old");
  ASSERT_TRUE(write_settings(target, "new").ok());
  EXPECT_EQ(contents(target), "new");
  EXPECT_EQ(names_in(data), std::set<std::string>{"screenfit.json"});
}

// Two of the three writes share a target. Had they shared a temporary name as well, the folder
// would hold two files instead of three.
TEST_F(AtomicWriteTest, EachWriteGoesThroughAFreshlyNamedSibling) {
  // With deletion failing too, a failed rename leaves its temporary for the test to see.
  state.fail_call("file.rename", 5);
  state.fail_call("file.remove", 5);
  for (const char* name : {"screenfit.json", "screenfit.json", "settings"}) {
    EXPECT_FALSE(write_settings(data / name, "{}").ok());
  }
  const std::set<std::string> left = names_in(data);
  ASSERT_EQ(left.size(), 3u);
  std::vector<std::string> screenfit;
  for (const std::string& name : left) {
    // Sixteen random bytes give 32 lower-case hexadecimal digits, placed between the target's stem
    // and the .tmp extension.
    if (std::regex_match(name, std::regex("screenfit\\.[0-9a-f]{32}\\.tmp"))) {
      screenfit.push_back(name);
    } else {
      EXPECT_TRUE(std::regex_match(name, std::regex("settings\\.[0-9a-f]{32}\\.tmp"))) << name;
    }
  }
  EXPECT_EQ(screenfit.size(), 2u);
}

// What a killed write leaves goes at the next start; every other name stays.
TEST_F(AtomicWriteTest, LeftoversOfKilledWritesAreRemovedAndNothingElse) {
  const std::string hex = "0123456789abcdef0123456789abcdef";
  // The last name has nothing before the first dot and still counts as a leftover.
  const std::set<std::string> leftovers = {"screenfit." + hex + ".tmp", "settings." + hex + ".tmp", "." + hex + ".tmp"};
  // Each of these misses one part of the pattern, such as the digit count, the lower case, the dot
  // before the digits or the .tmp at the very end.
  const std::set<std::string> kept = {
      "screenfit.json",
      "notes.tmp",
      "screenfit." + hex.substr(1) + ".tmp",           // 31 digits
      "screenfit.0123456789ABCDEF0123456789abcdef.tmp",  // upper case
      "screenfit." + hex + ".tmp.bak",
      "screenfit_" + hex + ".tmp",
      hex + ".tmp",
  };
  for (const auto& name : leftovers) write(data / name, "partial");
  for (const auto& name : kept) write(data / name, "keep");
  // The name matches the pattern, but it is a folder, and the cleanup must leave folders alone.
  fs::create_directories(data / ("folder." + hex + ".tmp"));
  data_files::remove_write_leftovers(files, data);
  std::set<std::string> expected = kept;
  expected.insert("folder." + hex + ".tmp");
  EXPECT_EQ(names_in(data), expected);
  // A missing folder is no error.
  data_files::remove_write_leftovers(files, data / "missing");
}

// Bytes below 0x10 keep their leading zero, so 0x0f becomes "0f" and the digits number 32 whatever
// the bytes. Only the last extension is replaced: archive.tar.gz keeps "archive.tar", and a name
// without an extension simply gains the new ending.
TEST(TemporaryPath, ReplacesTheExtensionWithTheRandomDigits) {
  const std::array<std::uint8_t, 16> random{0x00, 0x01, 0x0f, 0x10, 0x7f, 0x80, 0xa5, 0xff,
                                            0xde, 0xad, 0xbe, 0xef, 0x12, 0x34, 0x56, 0x9c};
  const std::string digits = "00010f107f80a5ffdeadbeef1234569c";
  const fs::path folder = "/data/com.pylarix.desktop";
  EXPECT_EQ(temporary_path(folder / "screenfit.json", random), folder / ("screenfit." + digits + ".tmp"));
  EXPECT_EQ(temporary_path(folder / "cloud-pending.bin", random), folder / ("cloud-pending." + digits + ".tmp"));
  EXPECT_EQ(temporary_path(folder / "optimizer_tweaks_backup.json", random),
            folder / ("optimizer_tweaks_backup." + digits + ".tmp"));
  EXPECT_EQ(temporary_path(folder / "settings", random), folder / ("settings." + digits + ".tmp"));
  EXPECT_EQ(temporary_path(folder / "archive.tar.gz", random), folder / ("archive.tar." + digits + ".tmp"));
}

// ---- data folder

class DataFolderTest : public ::testing::Test {
 protected:
  // The environment is shared by the whole process, so the three variables are saved and then
  // unset; otherwise the machine's own settings would decide the results.
  DataFolderTest() : root(state.folder()) {
    for (const char* name : {"PYLARIX_DATA_DIR", "XDG_CONFIG_HOME", "HOME"}) {
      const char* value = ::getenv(name);
      saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~DataFolderTest() override {
    // A variable that was unset is unset again rather than set to empty, which other code could
    // tell apart.
    for (const auto& [name, value] : saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  platform::host::TestState state;  // only a fresh temporary folder here
  fs::path root;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Follows the order of choice: an absolute XDG_CONFIG_HOME goes before HOME's .config, and a
// relative one is ignored, which brings the result back to HOME.
TEST_F(DataFolderTest, UsesTheConfigurationHomeJoinedWithTheIdentifier) {
  ::setenv("HOME", (root / "home").c_str(), 1);
  auto file = app_data_file("system-metrics.json");
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_EQ(*file, root / "home" / ".config" / "com.pylarix.desktop" / "system-metrics.json");
  EXPECT_TRUE(fs::is_directory(root / "home" / ".config" / "com.pylarix.desktop"));
  EXPECT_FALSE(fs::exists(*file));  // only the folder is made

  ::setenv("XDG_CONFIG_HOME", (root / "xdg").c_str(), 1);
  file = app_data_file("screenfit.json");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*file, root / "xdg" / "com.pylarix.desktop" / "screenfit.json");

  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not a valid configuration home
  file = app_data_file("screenfit.json");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*file, root / "home" / ".config" / "com.pylarix.desktop" / "screenfit.json");
}

// The setting names the folder itself, so no identifier is appended. Missing parents are made, and
// the folder below HOME is not created even though HOME is set.
TEST_F(DataFolderTest, TheDataFolderSettingWins) {
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("PYLARIX_DATA_DIR", (root / "a" / "b" / "data").c_str(), 1);
  auto first = app_data_file("zoom-visuals.json");
  auto second = app_data_file("cloud-pending.bin");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, root / "a" / "b" / "data" / "zoom-visuals.json");
  EXPECT_EQ(first->parent_path(), second->parent_path());
  EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "data"));
  EXPECT_FALSE(fs::exists(root / "home"));
}

// Empty variables count the same as unset ones; otherwise the path would come out relative to the
// current folder.
TEST_F(DataFolderTest, NoHomeIsAnUnknownPath) {
  auto file = app_data_file("screenfit.json");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message, "unknown path");
  ::setenv("HOME", "", 1);
  ::setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(app_data_file("screenfit.json").error().message, "unknown path");
}

TEST_F(DataFolderTest, AFolderThatCannotBeMadeGivesTheSystemText) {
  // A regular file in the middle of the path makes creating the folder below it fail, and the
  // system's text must reach the caller.
  write(root / "taken", "a file where the folder should be");
  ::setenv("PYLARIX_DATA_DIR", (root / "taken" / "data").c_str(), 1);
  auto file = app_data_file("screenfit.json");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message, "Not a directory (os error 20)");
}

// ---- data protection

class ProtectionTest : public ::testing::Test {
 protected:
  platform::host::TestState state;
  platform::host::HostDataProtection mine{state.state()};
  const Bytes secret = bytes("{\"token\":\"bearer-7f3a\",\"account\":\"u-1\"}");
};

// Empty input must survive the round trip too: its blob opens again to zero bytes, whereas an
// empty blob is refused, as the next test shows.
TEST_F(ProtectionTest, ProtectedBytesComeBackUnchanged) {
  auto blob = dpapi_transform(mine, secret, Transform::protect);
  ASSERT_TRUE(blob.ok()) << blob.error().message;
  EXPECT_NE(*blob, secret);
  auto plain = dpapi_transform(mine, *blob, Transform::unprotect);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, secret);

  auto empty_blob = dpapi_transform(mine, Bytes{}, Transform::protect);
  ASSERT_TRUE(empty_blob.ok());
  auto empty = dpapi_transform(mine, *empty_blob, Transform::unprotect);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// Four different causes lead to one message, so the caller cannot tell them apart by the text. The
// damaged blob differs from a valid one by a single flipped bit in its middle.
TEST_F(ProtectionTest, ForeignDamagedAndPlainBytesAreRefused) {
  platform::host::HostDataProtection other_user{state.state(), "uid-4242"};
  auto foreign = dpapi_transform(other_user, secret, Transform::protect);
  ASSERT_TRUE(foreign.ok());
  auto damaged = dpapi_transform(mine, secret, Transform::protect);
  ASSERT_TRUE(damaged.ok());
  (*damaged)[damaged->size() / 2] ^= 0x01;

  for (const auto& [what, input] : {std::pair<const char*, Bytes>{"another user's", *foreign},
                                    {"damaged", *damaged},
                                    {"never protected", secret},
                                    {"empty", Bytes{}}}) {
    SCOPED_TRACE(what);
    auto plain = dpapi_transform(mine, input, Transform::unprotect);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().message, "Не удалось прочитать защищённое подключение Windows");
  }
}

// The text speaks of reading even though protecting failed; both directions share it.
TEST_F(ProtectionTest, AFailingProtectionHasTheSameText) {
  state.fail_call("dpapi.protect", 13, 1);
  auto blob = dpapi_transform(mine, secret, Transform::protect);
  ASSERT_FALSE(blob.ok());
  EXPECT_EQ(blob.error().message, "Не удалось прочитать защищённое подключение Windows");
}

// ---- change notice

TEST(SettingsChanged, GoesToTheMainWindowWithANullPayload) {
  std::vector<std::tuple<std::string, std::string, std::string>> sent;
  emit_settings_changed([&](std::string_view label, std::string_view event, std::string_view payload) {
    sent.emplace_back(label, event, payload);
  });
  // The payload is the JSON text null, four characters, not an empty string. Exactly one notice is
  // expected.
  EXPECT_THAT(sent, ElementsAre(std::tuple<std::string, std::string, std::string>{"main", "settings-changed", "null"}));
}

}  // namespace
}  // namespace data_files
