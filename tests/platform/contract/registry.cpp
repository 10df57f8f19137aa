// The registry under HKEY_CURRENT_USER: values of every type as Windows keeps them, access,
// letter case and path rules, and what another process writes.
#include <utility>
#include <vector>

#include "platform/contract/backend.h"

namespace platform_contract {
namespace {

using platform::RegistryAccess;
using platform::RegistryKey;
using platform::RegistryValue;
using platform::ValueType;

// All keys lie below the back end's registry base. Cases often hold two keys open on one path, to
// show that what one writes or deletes the other sees without reopening, and that each is bound by
// the access it was opened with.
class RegistryContract : public Contract {
 protected:
  platform::Registry& registry() { return system().registry; }
  // The text below may hold several components, but must not begin with a backslash: the doubled
  // one would make the path malformed.
  std::string key(std::string_view below) { return backend().registry_base() + "\\" + std::string(below); }

  // Opens the key with full access, creating it if needed, and moves it out of the result. A
  // failure is recorded and gives null.
  std::unique_ptr<RegistryKey> create(const std::string& path) {
    auto created = registry().create_key(path, RegistryAccess::all);
    EXPECT_TRUE(created.ok()) << created.error().message;
    return created.ok() ? std::move(created->key) : nullptr;
  }
};

TEST_F(RegistryContract, EveryValueTypeRoundTrips) {
  struct Case {
    const char* name;
    RegistryValue value;
    // Stated apart from the value, so that a factory giving the wrong type is noticed even if the
    // value reads back equal to itself.
    ValueType type;
  };
  // Chosen for what is easily lost: quotes, unexpanded variables, letters outside ASCII, a
  // character that takes two UTF-16 units, a number past the signed range, zero bytes within data,
  // and no data at all.
  const std::vector<Case> cases{
      {"Pylarix", RegistryValue::text("\"C:\\Program Files\\Pylarix\\pylarix.exe\" --tray"), ValueType::sz},
      {"Path", RegistryValue::text("%LOCALAPPDATA%\\Прицел", ValueType::expand_sz), ValueType::expand_sz},
      {"GameDVR_Enabled", RegistryValue::dword(0xFFFFFFFE), ValueType::dword},
      {"Big", RegistryValue::qword(0x0123456789ABCDEFull), ValueType::qword},
      {"Blob", RegistryValue::binary({0, 1, 0, 255, 10, 9, 37}), ValueType::binary},
      {"Empty", RegistryValue::binary({}), ValueType::binary},
      {"List", RegistryValue::texts({"один", "two 🎯"}), ValueType::multi_sz},
  };
  const std::string run = key("Run");
  auto writer = create(run);
  for (const Case& c : cases) ASSERT_TRUE(writer->set_value(c.name, c.value).ok()) << c.name;

  // The writer is still open; its values must be visible through a second key all the same.
  auto opened = registry().open_key(run, RegistryAccess::read);
  ASSERT_TRUE(opened.ok());
  for (const Case& c : cases) {
    auto read = (*opened)->get_value(c.name);
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().message;
    EXPECT_EQ(read->type, c.type) << c.name;
    EXPECT_EQ(*read, c.value) << c.name;
  }
  EXPECT_EQ((*opened)->get_value("Pylarix")->as_text(), "\"C:\\Program Files\\Pylarix\\pylarix.exe\" --tray");
  // Reading does not expand the variable, even for the expandable type.
  EXPECT_EQ((*opened)->get_value("Path")->as_text(), "%LOCALAPPDATA%\\Прицел");
  EXPECT_EQ((*opened)->get_value("GameDVR_Enabled")->as_dword(), 0xFFFFFFFEu);
  EXPECT_EQ((*opened)->get_value("Big")->as_qword(), 0x0123456789ABCDEFull);
  EXPECT_EQ((*opened)->get_value("List")->as_texts(), (std::vector<std::string>{"один", "two 🎯"}));
  // An accessor does not convert: for a value of another type it gives nothing.
  EXPECT_EQ((*opened)->get_value("Big")->as_text(), std::nullopt);  // not a text
  EXPECT_EQ((*opened)->get_value("Pylarix")->as_dword(), std::nullopt);
}

TEST_F(RegistryContract, MissingKeysAndValuesAnswerNotFound) {
  auto missing_key = registry().open_key(key("Run"), RegistryAccess::read);
  ASSERT_FALSE(missing_key.ok());
  EXPECT_EQ(missing_key.error().code, 2);
  EXPECT_EQ(missing_key.error().message, "The system cannot find the file specified. (os error 2)");

  auto run = create(key("Run"));
  // The key exists now and only the value is missing, which gives the same code as a missing key.
  EXPECT_EQ(run->get_value("Pylarix").error().code, 2);
  EXPECT_EQ(run->delete_value("Pylarix").error().code, 2);
}

TEST_F(RegistryContract, AccessOfTheKeyLimitsWhatItMayDo) {
  const std::string run = key("Run");
  ASSERT_TRUE(create(run)->set_value("Pylarix", RegistryValue::text("x")).ok());
  auto reader = registry().open_key(run, RegistryAccess::read);
  ASSERT_TRUE(reader.ok());
  const auto refused = (*reader)->set_value("Pylarix", RegistryValue::text("y"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Access is denied. (os error 5)");
  // Deleting counts as writing, so it is denied (5) though the value exists.
  EXPECT_EQ((*reader)->delete_value("Pylarix").error().code, 5);

  auto writer = registry().open_key(run, RegistryAccess::write);
  ASSERT_TRUE(writer.ok());
  // Write access does not include reading: the value is there, but the answer is access denied.
  EXPECT_EQ((*writer)->get_value("Pylarix").error().code, 5);
  EXPECT_TRUE((*writer)->delete_value("Pylarix").ok());
  // The reader was opened before the deletion and sees it; its code is now not found (2).
  EXPECT_EQ((*reader)->get_value("Pylarix").error().code, 2);
}

TEST_F(RegistryContract, NamesCompareWithoutLetterCaseAndParentsAreCreated) {
  auto created = registry().create_key(key("Microsoft\\Windows\\CurrentVersion\\Run"), RegistryAccess::all);
  ASSERT_TRUE(created.ok());
  // Tells a key newly made from one that was there and merely opened.
  EXPECT_TRUE(created->created);
  ASSERT_TRUE(created->key->set_value("Pylarix", RegistryValue::text("one")).ok());

  auto again = registry().create_key(key("MICROSOFT\\windows\\currentversion\\run"), RegistryAccess::all);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->key->get_value("PYLARIX")->as_text(), "one");
  ASSERT_TRUE(again->key->set_value("pylarix", RegistryValue::dword(1)).ok());  // replaces, not adds
  // Read through the first key: the text "one" has become a number, so there was a single value
  // under both spellings.
  EXPECT_EQ(created->key->get_value("Pylarix")->as_dword(), 1u);

  // Parents were created on the way.
  EXPECT_TRUE(registry().open_key(key("Microsoft"), RegistryAccess::read).ok());
}

TEST_F(RegistryContract, ATrailingBackSlashNamesTheSameKey) {
  ASSERT_TRUE(create(key("Run"))->set_value("Pylarix", RegistryValue::text("one")).ok());
  // Differs from the first path in letter case too, and still finds the same key.
  auto again = registry().create_key(key("run\\"), RegistryAccess::all);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->key->get_value("Pylarix")->as_text(), "one");
}

TEST_F(RegistryContract, ALeadingBackSlashIsAMalformedPath) {
  const auto created = registry().create_key("\\" + backend().registry_base(), RegistryAccess::all);
  ASSERT_FALSE(created.ok());
  // Bad path name (161), from creating and opening alike, while a trailing backslash is accepted.
  EXPECT_EQ(created.error().code, 161);
  const auto opened = registry().open_key("\\" + backend().registry_base(), RegistryAccess::read);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().code, 161);
}

TEST_F(RegistryContract, AnEmptyComponentIsAMalformedPath) {
  // The key must exist, so that the refusal below comes from the doubled backslash and not from a
  // missing key.
  ASSERT_TRUE(create(key("Run")));
  const auto opened = registry().open_key(backend().registry_base() + "\\\\Run", RegistryAccess::read);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().code, 161);
}

TEST_F(RegistryContract, ChangesOfOtherProcessesAreSeen) {
  const std::string run = key("Run");
  auto writer = backend().start("write-registry", run);
  // Waiting for the exit makes sure the write is over, and 0 that it succeeded.
  ASSERT_EQ(writer->wait(), 0);
  auto opened = registry().open_key(run, RegistryAccess::read);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ((*opened)->get_value("Pylarix")->as_text(), "from another process");
}

// How a text value reads back, whatever wrote it: the value's own decoding, in both builds.
TEST(RegistryValueText, KeepsEverythingButTrailingZeros) {
  // Texts are stored as UTF-16, low byte first: these four bytes are "ab" with no terminator, and
  // nothing may be cut off.
  RegistryValue unterminated{ValueType::sz, {'a', 0, 'b', 0}};
  EXPECT_EQ(unterminated.as_text(), "ab");
  // Four units: a letter, a blank and two zeros, of which only the zeros go.
  RegistryValue padded{ValueType::sz, {'a', 0, ' ', 0, 0, 0, 0, 0}};
  EXPECT_EQ(padded.as_text(), "a ");  // the blank stays: an exact comparison must see it
  // Three bytes are one whole unit and a half; the odd last byte is dropped.
  RegistryValue odd{ValueType::sz, {'a', 0, 'b'}};
  EXPECT_EQ(odd.as_text(), "a");
  // The unit 0xD800 is the first half of a pair without its second, so it reads as the replacement
  // character U+FFFD, three bytes in UTF-8.
  RegistryValue lone_surrogate{ValueType::sz, {0x00, 0xD8, 0, 0}};
  EXPECT_EQ(lone_surrogate.as_text(), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace platform_contract
