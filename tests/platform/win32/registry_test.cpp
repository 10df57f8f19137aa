/*
 * Runs the registry wrapper against the system's own registry, in the current user's hive. The
 * fixture derives a key path from the running test's name, and deletes that subtree before and
 * after the test, so tests neither see each other's values nor leave any behind. Tests write
 * through a key opened with full access and often read back through a second one with narrower
 * access, which shows that the data and the access limits come from the system.
 */
#include <gtest/gtest.h>

#include "platform/win32/handle.h"
#include "platform/win32/registry.h"

namespace platform::win32 {
namespace {

// Each test in a key of its own under one the run removes first.
class Win32RegistryTest : public ::testing::Test {
 protected:
  // GoogleTest sets the current test before it builds the fixture, so the name is available here.
  // MissingKeysAndValuesAnswerNotFound, for example, works under
  // Software\PylarixTests\MissingKeysAndValuesAnswerNotFound. Deleting first clears what an
  // interrupted run left.
  Win32RegistryTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    base = std::string("Software\\PylarixTests\\") + info->name();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, wide(base).c_str());
  }
  ~Win32RegistryTest() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, wide(base).c_str()); }

  // Widens byte by byte, which is right only for ASCII; `base` is made of ASCII names.
  static std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

  // EXPECT_TRUE rather than ASSERT_TRUE, because the latter returns without a value and does not
  // compile in a function that returns one.
  std::unique_ptr<RegistryKey> create(const std::string& path) {
    auto created = registry.create_key(path, RegistryAccess::all);
    EXPECT_TRUE(created.ok()) << created.error().message;
    return created.ok() ? std::move(created->key) : nullptr;
  }

  Win32Registry registry;
  std::string base;
};

TEST_F(Win32RegistryTest, EveryValueTypeRoundTripsThroughTheSystem) {
  auto key = create(base + "\\Run");
  // Chosen for edge cases: an expandable string that must keep its %USERPROFILE% unexpanded,
  // Cyrillic text, numbers that fill the high bits, bytes including 0, and a value with no data.
  const std::vector<std::pair<std::string, RegistryValue>> values{
      {"Pylarix", RegistryValue::text("\"C:\\Program Files\\Pylarix\\pylarix.exe\" --minimized")},
      {"Expand", RegistryValue::text("%USERPROFILE%\\Игры", ValueType::expand_sz)},
      {"List", RegistryValue::texts({"один", "two"})},
      {"Number", RegistryValue::dword(0xDEADBEEF)},
      {"Big", RegistryValue::qword(0x0123456789ABCDEFull)},
      {"Bytes", RegistryValue::binary({0, 1, 2, 255})},
      {"Empty", RegistryValue::binary({})},
  };
  for (const auto& [name, value] : values) ASSERT_TRUE(key->set_value(name, value).ok()) << name;
  auto reader = registry.open_key(base + "\\Run", RegistryAccess::read);
  ASSERT_TRUE(reader.ok());
  for (const auto& [name, value] : values) {
    auto read = (*reader)->get_value(name);
    ASSERT_TRUE(read.ok()) << name << ": " << read.error().message;
    EXPECT_EQ(*read, value) << name;
  }
  EXPECT_EQ((*reader)->get_value("List")->as_texts(), (std::vector<std::string>{"один", "two"}));
}

TEST_F(Win32RegistryTest, MissingKeysAndValuesAnswerNotFound) {
  // The constructor has deleted the whole subtree, so neither Run nor its parent exists yet.
  auto missing = registry.open_key(base + "\\Run", RegistryAccess::read);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "The system cannot find the file specified. (os error 2)");
  auto key = create(base + "\\Run");
  EXPECT_EQ(key->get_value("Pylarix").error().code, 2);
  EXPECT_EQ(key->delete_value("Pylarix").error().code, 2);
}

TEST_F(Win32RegistryTest, AccessOfTheKeyLimitsWhatItMayDo) {
  ASSERT_TRUE(create(base)->set_value("Pylarix", RegistryValue::text("x")).ok());
  auto reader = registry.open_key(base, RegistryAccess::read);
  ASSERT_TRUE(reader.ok());
  const auto refused = (*reader)->set_value("Pylarix", RegistryValue::text("y"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Access is denied. (os error 5)");
  EXPECT_EQ((*reader)->delete_value("Pylarix").error().code, 5);

  // Write access does not include reading: the query is refused with 5, ERROR_ACCESS_DENIED, while
  // deleting the value is allowed.
  auto writer = registry.open_key(base, RegistryAccess::write);
  ASSERT_TRUE(writer.ok());
  EXPECT_EQ((*writer)->get_value("Pylarix").error().code, 5);
  EXPECT_TRUE((*writer)->delete_value("Pylarix").ok());
  // The reader was opened before the deletion and still sees it. The code is now 2, not found,
  // rather than 5, as reading was permitted all along.
  EXPECT_EQ((*reader)->get_value("Pylarix").error().code, 2);
}

TEST_F(Win32RegistryTest, NamesCompareWithoutLetterCaseAndParentsAreCreated) {
  // One call makes the missing parents too; the `created` flag is true because the last key is
  // new.
  auto created = registry.create_key(base + "\\Microsoft\\Windows\\CurrentVersion\\Run", RegistryAccess::all);
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(created->created);
  ASSERT_TRUE(created->key->set_value("Pylarix", RegistryValue::text("one")).ok());

  auto again = registry.create_key(base + "\\MICROSOFT\\windows\\currentversion\\run", RegistryAccess::all);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->key->get_value("PYLARIX")->as_text(), "one");
  ASSERT_TRUE(again->key->set_value("pylarix", RegistryValue::dword(1)).ok());  // replaces, not adds
  // Read through the first handle and the first spelling: the number has replaced the text "one",
  // so both spellings name a single value.
  EXPECT_EQ(created->key->get_value("Pylarix")->as_dword(), 1u);
  EXPECT_TRUE(registry.open_key(base + "\\Microsoft", RegistryAccess::read).ok());
}

// Paths are relative to a root key, so a leading backslash gives 161, ERROR_BAD_PATHNAME, for
// creating and opening alike.
TEST_F(Win32RegistryTest, LeadingBackSlashIsAMalformedPath) {
  EXPECT_EQ(registry.create_key("\\" + base, RegistryAccess::all).error().code, 161);
  EXPECT_EQ(registry.open_key("\\" + base, RegistryAccess::read).error().code, 161);
}

}  // namespace
}  // namespace platform::win32
