/*
 * Tests switching the start-with-Windows entry on and off against a scripted registry and process
 * layer instead of the real system. The fixture hands one test state to both layers, so a test can
 * plant a Run value, arm a failing call, run startup_set or startup_status, and then read the
 * stored value back past the module. The derived fixtures change nothing but the path the program
 * believes it runs from. The last two tests skip the registry and give paths straight to
 * startup_command_line.
 */
#include "modules/startup/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.h"
#include "platform/host/processes.h"
#include "platform/host/registry.h"
#include "platform/host/scripting.h"

namespace startup {
namespace {

using platform::RegistryAccess;
using platform::RegistryValue;
using platform::ValueType;

constexpr std::string_view executable = "C:\\Program Files\\Pylarix\\pylarix.exe";
// Has to stay the executable path above in quotes plus " --tray", since the tests compare it with
// what the module builds from that path.
constexpr std::string_view command = "\"C:\\Program Files\\Pylarix\\pylarix.exe\" --tray";

// Replaces nothing but the type tag, so the payload stays what RegistryValue::text produced and a
// test can show that the type alone decides.
RegistryValue utf16_bytes(std::string_view text, ValueType type) {
  RegistryValue value = RegistryValue::text(text);
  value.type = type;
  return value;
}

class StartupTest : public ::testing::Test {
 protected:
  explicit StartupTest(std::string_view exe = executable) : processes(state.state(), std::string(exe)) {}

  // Creates the key when it is missing and otherwise adds to it, so other values in the key stay.
  // The ASSERTs return from this helper and not from the calling test.
  void put_entry(const RegistryValue& value, std::string_view name = value_name) {
    auto created = registry.create_key(run_key, RegistryAccess::all);
    ASSERT_TRUE(created.ok());
    ASSERT_TRUE(created->key->set_value(name, value).ok());
  }

  // The stored value, or nullopt when the key or the value is missing.
  std::optional<RegistryValue> entry(std::string_view name = value_name) {
    // Reads through the registry layer directly, so the check does not depend on the startup code
    // under test.
    auto key = registry.open_key(run_key, RegistryAccess::read);
    if (!key.ok()) return std::nullopt;
    auto value = (*key)->get_value(name);
    if (!value.ok()) return std::nullopt;
    return *value;
  }

  // Demands a successful status with the fixed message whatever is stored, because an entry that
  // is wrong or unreadable counts as off and not as an error. The conditionals keep a failed
  // status from being dereferenced after the non-fatal EXPECT.
  bool reads_enabled() {
    auto status = startup_status(registry, processes);
    EXPECT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(status.ok() ? status->message : "", status_message);
    return status.ok() && status->enabled;
  }

  // Must stay declared before registry and processes: members are built in declaration order, and
  // both take state.state() when they are built.
  platform::host::TestState state;
  platform::host::HostRegistry registry{state.state()};
  platform::host::HostProcesses processes;
};

TEST_F(StartupTest, EnablingWritesTheQuotedPathWithTheTraySwitch) {
  // Another program's value in the same key. It has to survive the disabling below, which shows
  // that one value is removed and not the key.
  put_entry(RegistryValue::text("\"C:\\Steam\\steam.exe\" -silent"), "Steam");
  EXPECT_FALSE(reads_enabled());

  auto status = startup_set(true, registry, processes);
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_TRUE(status->enabled);
  EXPECT_EQ(status->message, "Запуск в трей после входа в Windows. Разрешение также можно отключить в «Автозагрузке» Windows.");
  EXPECT_EQ(entry(), RegistryValue::text(command, ValueType::sz));
  EXPECT_TRUE(reads_enabled());

  status = startup_set(false, registry, processes);
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->enabled);
  EXPECT_FALSE(entry().has_value());
  EXPECT_EQ(entry("Steam"), RegistryValue::text("\"C:\\Steam\\steam.exe\" -silent"));
}

TEST_F(StartupTest, OnlyTheExactTextAsAStringValueReadsAsOn) {
  struct Case {
    const char* what;
    RegistryValue value;
    bool enabled;
  };
  const std::string exact(command);
  // The first row is the only one that reads as on. The row with a zero inside begins with the
  // exact text, so a comparison that stopped at the zero would wrongly accept it. The expandable
  // and binary rows carry the exact text under another type.
  const std::vector<Case> cases{
      {"the exact text", RegistryValue::text(exact), true},
      {"without the quotes", RegistryValue::text("C:\\Program Files\\Pylarix\\pylarix.exe --tray"), false},
      {"without the closing quote", RegistryValue::text("\"C:\\Program Files\\Pylarix\\pylarix.exe --tray"), false},
      {"another switch", RegistryValue::text("\"C:\\Program Files\\Pylarix\\pylarix.exe\" --minimized"), false},
      {"no switch", RegistryValue::text("\"C:\\Program Files\\Pylarix\\pylarix.exe\""), false},
      {"a blank at the end", RegistryValue::text(exact + " "), false},
      {"a blank in front", RegistryValue::text(" " + exact), false},
      {"extra text", RegistryValue::text(exact + " --verbose"), false},
      {"other letter case", RegistryValue::text("\"c:\\program files\\pylarix\\pylarix.exe\" --tray"), false},
      {"another executable", RegistryValue::text("\"D:\\Old\\Pylarix\\pylarix.exe\" --tray"), false},
      {"a zero inside", RegistryValue::text(exact + std::string(1, '\0') + "x"), false},
      {"an expandable text", RegistryValue::text(exact, ValueType::expand_sz), false},
      {"a list of texts", RegistryValue::texts({exact}), false},
      {"the text's bytes as binary", utf16_bytes(exact, ValueType::binary), false},
      {"a number", RegistryValue::dword(1), false},
      {"empty", RegistryValue::text(""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Overwrites the value of the previous row, so the rows do not depend on their order.
    put_entry(c.value);
    EXPECT_EQ(reads_enabled(), c.enabled);
  }
}

TEST_F(StartupTest, AnUnreadableEntryReadsAsOff) {
  EXPECT_FALSE(reads_enabled());  // no Run key at all
  put_entry(RegistryValue::text(command));
  // The arguments are the call, the system error it answers and how many times it fails. With a
  // count of 1 the next status reaches the registry again, so the last check sees the untouched
  // entry as on.
  state.fail_call("registry.open_key", 5, 1);
  EXPECT_FALSE(reads_enabled());
  state.fail_call("registry.get_value", 1018, 1);
  EXPECT_FALSE(reads_enabled());
  EXPECT_TRUE(reads_enabled());
}

TEST_F(StartupTest, DisablingWithoutAnEntrySucceeds) {
  auto status = startup_set(false, registry, processes);  // no Run key yet
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_FALSE(status->enabled);
  status = startup_set(false, registry, processes);  // the key, no value
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_FALSE(status->enabled);
}

TEST_F(StartupTest, RegistryFailuresAnswerTheSystemText) {
  put_entry(RegistryValue::text(command));

  state.fail_call("registry.delete_value", 5, 1);
  auto status = startup_set(false, registry, processes);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "Access is denied. (os error 5)");
  EXPECT_TRUE(entry().has_value());

  // Disabling reaches the key through create_key as well, so a failure there is reported and the
  // entry stays. This also explains why disabling works before a Run key exists.
  state.fail_call("registry.create_key", 5, 1);
  status = startup_set(false, registry, processes);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "Access is denied. (os error 5)");
  EXPECT_TRUE(entry().has_value());

  // Planted before the failure is armed, because put_entry itself uses set_value and would use up
  // the single failure.
  put_entry(RegistryValue::text("stale"));
  state.fail_call("registry.set_value", 5, 1);
  status = startup_set(true, registry, processes);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "Access is denied. (os error 5)");
  EXPECT_EQ(entry(), RegistryValue::text("stale"));
}

TEST_F(StartupTest, AFailingExecutablePathAnswersTheSystemText) {
  // Without a count the failure lasts for all the calls below. Disabling needs the path too and
  // fails like enabling does.
  state.fail_call("process.executable_path", 5);
  for (bool enabled : {true, false}) {
    auto set = startup_set(enabled, registry, processes);
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().message, "Access is denied. (os error 5)");
  }
  EXPECT_EQ(startup_status(registry, processes).error().message, "Access is denied. (os error 5)");
  EXPECT_FALSE(entry().has_value());
}

TEST_F(StartupTest, TheStatusHasItsJsonForm) {
  auto status = startup_set(true, registry, processes);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(json::write(*status),
            "{\"enabled\":true,\"message\":\"Запуск в трей после входа в Windows. Разрешение также можно "
            "отключить в «Автозагрузке» Windows.\"}");
}

// Runs the program from another folder than the one in the command constant, as after the user has
// moved it.
class MovedExecutableTest : public StartupTest {
 protected:
  MovedExecutableTest() : StartupTest("D:\\Games\\Pylarix\\pylarix.exe") {}
};

TEST_F(MovedExecutableTest, AnEntryOfAnotherPlaceReadsAsOffUntilEnabledAgain) {
  put_entry(RegistryValue::text(command));
  EXPECT_FALSE(reads_enabled());
  auto status = startup_set(true, registry, processes);
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->enabled);
  // Enabling replaces the old command under the same value name, so no second entry is left
  // behind.
  EXPECT_EQ(entry(), RegistryValue::text("\"D:\\Games\\Pylarix\\pylarix.exe\" --tray"));
}

class UnsafeExecutablePathTest : public StartupTest {
 protected:
  UnsafeExecutablePathTest() : StartupTest("C:\\Games\\\" --evil \"\\pylarix.exe") {}
};

TEST_F(UnsafeExecutablePathTest, APathThatWouldChangeTheCommandIsNeverWritten) {
  auto status = startup_set(true, registry, processes);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "Некорректный путь программы");
  EXPECT_FALSE(entry().has_value());
  // The status answers the same error and not merely off, so a caller must be ready for a status
  // without a value.
  EXPECT_EQ(startup_status(registry, processes).error().message, "Некорректный путь программы");
}

TEST(StartupCommandLine, QuotesAnAbsolutePath) {
  for (std::string_view path : {"C:\\Program Files\\Pylarix\\pylarix.exe", "c:/Pylarix/pylarix.exe",
                                "D:\\Игры\\Pylarix\\pylarix.exe", "\\\\server\\share\\pylarix.exe",
                                "//server/share/pylarix.exe", "\\\\?\\C:\\Pylarix\\pylarix.exe",
                                "\\\\?\\UNC\\server\\share\\pylarix.exe", "\\\\.\\Device\\pylarix.exe"}) {
    SCOPED_TRACE(path);
    auto line = startup_command_line(path);
    ASSERT_TRUE(line.ok()) << line.error().message;
    EXPECT_EQ(*line, "\"" + std::string(path) + "\" --tray");
  }
}

TEST(StartupCommandLine, RefusesPathsItCannotQuoteSafely) {
  struct Case {
    std::string path;
    const char* text;
  };
  const char* unavailable = "Путь программы недоступен";
  const char* bad = "Некорректный путь программы";
  // The encoding is checked first, so the third path, which is also relative and holds a quote,
  // gets the first text. Quotes and line breaks are refused anywhere. The remaining rows do not
  // name a full place: C:pylarix.exe depends on the current folder of the drive, \Pylarix on the
  // current drive, and a network path needs both a server and a share.
  const std::vector<Case> cases{
      {"C:\\Pylarix\\\xFF.exe", unavailable},
      {"C:\\Pylarix\\\xED\xA0\x80.exe", unavailable},  // an encoded surrogate
      {"pylarix\xC0\xAF\"exe", unavailable},          // not UTF-8 comes first
      {"C:\\Py\"larix\\pylarix.exe", bad},
      {"C:\\Pylarix\r\\pylarix.exe", bad},
      {"C:\\Pylarix\n\\pylarix.exe", bad},
      {"C:\\Pylarix\\pylarix.exe\n", bad},
      {"pylarix.exe", bad},
      {"Pylarix\\pylarix.exe", bad},
      {"C:pylarix.exe", bad},
      {"\\Pylarix\\pylarix.exe", bad},
      {"/usr/bin/pylarix", bad},
      {"\\\\server", bad},
      {"\\\\server\\", bad},
      {"\\\\\\share\\pylarix.exe", bad},
      {"1:\\pylarix.exe", bad},
      {"", bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto line = startup_command_line(c.path);
    ASSERT_FALSE(line.ok());
    EXPECT_EQ(line.error().message, c.text);
  }
}

}  // namespace
}  // namespace startup
