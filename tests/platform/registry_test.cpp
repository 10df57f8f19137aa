#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/host/registry.h"
#include "platform/host/scripting.h"

namespace platform::host {
namespace {

using platform_test::ChildProcess;

constexpr std::string_view run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RegistryTest : public ::testing::Test {
 protected:
  std::unique_ptr<RegistryKey> create(std::string_view path, RegistryAccess access = RegistryAccess::all) {
    auto created = registry.create_key(path, access);
    EXPECT_TRUE(created.ok());
    return std::move(created->key);
  }

  TestState state;
  HostRegistry registry{state.state()};
};

TEST_F(RegistryTest, EveryValueTypeRoundTripsThroughTheStore) {
  struct Case {
    const char* name;
    RegistryValue value;
    ValueType type;
  };
  const std::vector<Case> cases{
      {"Pylarix", RegistryValue::text("\"C:\\Program Files\\Pylarix\\pylarix.exe\" --tray"), ValueType::sz},
      {"Path", RegistryValue::text("%LOCALAPPDATA%\\Прицел", ValueType::expand_sz), ValueType::expand_sz},
      {"GameDVR_Enabled", RegistryValue::dword(0xFFFFFFFE), ValueType::dword},
      {"Big", RegistryValue::qword(0x0123456789ABCDEFull), ValueType::qword},
      {"Blob", RegistryValue::binary({0, 1, 0, 255, 10, 9, 37}), ValueType::binary},
      {"List", RegistryValue::texts({"один", "two 🎯"}), ValueType::multi_sz},
  };
  auto key = create(run_key);
  for (const Case& c : cases) ASSERT_TRUE(key->set_value(c.name, c.value).ok()) << c.name;

  HostRegistry another(state.state());  // what another process reads
  auto opened = another.open_key(run_key, RegistryAccess::read);
  ASSERT_TRUE(opened.ok());
  for (const Case& c : cases) {
    auto read = (*opened)->get_value(c.name);
    ASSERT_TRUE(read.ok()) << c.name;
    EXPECT_EQ(read->type, c.type) << c.name;
    EXPECT_EQ(*read, c.value) << c.name;
  }
  EXPECT_EQ((*opened)->get_value("Pylarix")->as_text(), "\"C:\\Program Files\\Pylarix\\pylarix.exe\" --tray");
  EXPECT_EQ((*opened)->get_value("Path")->as_text(), "%LOCALAPPDATA%\\Прицел");
  EXPECT_EQ((*opened)->get_value("GameDVR_Enabled")->as_dword(), 0xFFFFFFFEu);
  EXPECT_EQ((*opened)->get_value("Big")->as_qword(), 0x0123456789ABCDEFull);
  EXPECT_EQ((*opened)->get_value("List")->as_texts(), (std::vector<std::string>{"один", "two 🎯"}));
  EXPECT_EQ((*opened)->get_value("Big")->as_text(), std::nullopt);  // not a text
  EXPECT_EQ((*opened)->get_value("Pylarix")->as_dword(), std::nullopt);
}

TEST_F(RegistryTest, TextReadingKeepsEverythingButTrailingZeros) {
  RegistryValue unterminated{ValueType::sz, {'a', 0, 'b', 0}};
  EXPECT_EQ(unterminated.as_text(), "ab");
  RegistryValue padded{ValueType::sz, {'a', 0, ' ', 0, 0, 0, 0, 0}};
  EXPECT_EQ(padded.as_text(), "a ");  // the blank stays: an exact comparison must see it
  RegistryValue odd{ValueType::sz, {'a', 0, 'b'}};
  EXPECT_EQ(odd.as_text(), "a");
  RegistryValue lone_surrogate{ValueType::sz, {0x00, 0xD8, 0, 0}};
  EXPECT_EQ(lone_surrogate.as_text(), "\xEF\xBF\xBD");
}

TEST_F(RegistryTest, MissingKeysAndValuesAnswerNotFound) {
  auto missing_key = registry.open_key(run_key, RegistryAccess::read);
  ASSERT_FALSE(missing_key.ok());
  EXPECT_EQ(missing_key.error().code, 2);
  EXPECT_EQ(missing_key.error().message, "The system cannot find the file specified. (os error 2)");

  auto key = create(run_key);
  EXPECT_EQ(key->get_value("Pylarix").error().code, 2);
  EXPECT_EQ(key->delete_value("Pylarix").error().code, 2);
}

TEST_F(RegistryTest, AccessOfTheKeyLimitsWhatItMayDo) {
  ASSERT_TRUE(create(run_key)->set_value("Pylarix", RegistryValue::text("x")).ok());
  auto reader = registry.open_key(run_key, RegistryAccess::read);
  ASSERT_TRUE(reader.ok());
  const auto refused = (*reader)->set_value("Pylarix", RegistryValue::text("y"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Access is denied. (os error 5)");
  EXPECT_EQ((*reader)->delete_value("Pylarix").error().code, 5);

  auto writer = registry.open_key(run_key, RegistryAccess::write);
  ASSERT_TRUE(writer.ok());
  EXPECT_EQ((*writer)->get_value("Pylarix").error().code, 5);
  EXPECT_TRUE((*writer)->delete_value("Pylarix").ok());
  EXPECT_EQ((*reader)->get_value("Pylarix").error().code, 2);
}

TEST_F(RegistryTest, NamesCompareWithoutLetterCase) {
  auto created = registry.create_key(run_key, RegistryAccess::all);
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(created->created);
  ASSERT_TRUE(created->key->set_value("Pylarix", RegistryValue::text("one")).ok());

  auto again = registry.create_key("SOFTWARE\\microsoft\\windows\\currentversion\\run\\", RegistryAccess::all);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->key->get_value("PYLARIX")->as_text(), "one");
  ASSERT_TRUE(again->key->set_value("pylarix", RegistryValue::dword(1)).ok());  // replaces, not adds
  EXPECT_EQ(created->key->get_value("Pylarix")->as_dword(), 1u);

  // Parents were created on the way.
  EXPECT_TRUE(registry.open_key("Software\\Microsoft", RegistryAccess::read).ok());
}

TEST_F(RegistryTest, MalformedPathsAreRefused) {
  EXPECT_EQ(registry.create_key("\\Software", RegistryAccess::all).error().code, 161);
  EXPECT_EQ(registry.open_key("Software\\\\Run", RegistryAccess::read).error().code, 161);
}

TEST_F(RegistryTest, ScriptedFailuresGiveTheirCodes) {
  auto key = create(run_key);
  state.fail_call("registry.set_value", 1013);
  const auto refused = key->set_value("Pylarix", RegistryValue::text("x"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "The configuration registry key could not be written. (os error 1013)");
  state.clear_faults();
  EXPECT_TRUE(key->set_value("Pylarix", RegistryValue::text("x")).ok());

  state.fail_call("registry.open_key", 5);
  EXPECT_EQ(registry.open_key(run_key, RegistryAccess::read).error().code, 5);
}

TEST_F(RegistryTest, ChangesOfOtherProcessesAreSeen) {
  ChildProcess writer([&](ChildProcess::Channel&) {
    HostRegistry own(state.state());
    auto created = own.create_key(run_key, RegistryAccess::all);
    return created && created->key->set_value("Pylarix", RegistryValue::text("from child")).ok() ? 0 : 1;
  });
  ASSERT_EQ(writer.wait(), 0);
  auto key = registry.open_key(run_key, RegistryAccess::read);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ((*key)->get_value("Pylarix")->as_text(), "from child");
}

}  // namespace
}  // namespace platform::host
