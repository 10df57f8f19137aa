// The Windows gaming tweaks over the simulated registry: the one-time backup of the user's own
// values, the writes and where they stop, the DirectX text edit and the way back.
#include <gtest/gtest.h>

#include <fstream>

#include "modules/optimizer/fixture.h"
#include "modules/optimizer/status.h"
#include "modules/optimizer/tweaks.h"

namespace optimizer_test {
namespace {

using namespace optimizer;
namespace fs = std::filesystem;
using platform::RegistryValue;

// Runs the apply and revert calls against a simulated registry and checks the reply, the registry
// and the backup file after each. Apply saves the current values to the backup if there is none
// yet, then writes the selected tweaks; revert reads that file and puts the values back. The
// Tweaks fixture holds the module state and the backup path, and its helpers read the registry
// directly, so the checks do not rest on the reply alone. Faults are injected after the user's
// values are set, since both go through the same registry.
TEST(SwapEffectUpgrade, EntryReplacedOthersKept) {
  struct Case {
    std::string text, after;
  };
  // The edit drops the old entry and appends the new one at the end. In the third case the 0 entry
  // goes, " A=1 " loses its spaces and the empty parts vanish. In the fourth the lower-case name
  // counts as a different entry and stays.
  const std::vector<Case> cases = {
      {"", "SwapEffectUpgradeEnable=1;"},
      {"VRROptimizeEnable=0;SwapEffectUpgradeEnable=0;", "VRROptimizeEnable=0;SwapEffectUpgradeEnable=1;"},
      {"SwapEffectUpgradeEnable=0; A=1 ;;", "A=1;SwapEffectUpgradeEnable=1;"},
      {"swapeffectupgradeenable=0", "swapeffectupgradeenable=0;SwapEffectUpgradeEnable=1;"},
      {"B=2", "B=2;SwapEffectUpgradeEnable=1;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(with_swap_effect_upgrade(c.text), c.after) << c.text;
    // Feeding the result back in must change nothing, because a second apply edits text that
    // already holds the entry.
    EXPECT_EQ(with_swap_effect_upgrade(c.after), c.after) << "twice: " << c.text;
  }
}

// The registry starts without the user's values; a test that needs them calls user_values first.
// The backup path can use data_folder because the base class is constructed before this member.
struct Tweaks : Simulated {
  OptimizerState module;
  fs::path backup = data_folder / "optimizer_tweaks_backup.json";

  void set(std::string_view key, std::string_view name, const RegistryValue& value) {
    auto created = system.registry.create_key(key, platform::RegistryAccess::all);
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->key->set_value(name, value));
  }
  // Nothing comes back both when the key cannot be opened and when the value cannot be read, so
  // this shows that a value is gone but not why.
  std::optional<RegistryValue> get(std::string_view key, std::string_view name) {
    auto opened = system.registry.open_key(key, platform::RegistryAccess::read);
    if (!opened) return std::nullopt;
    auto value = (*opened)->get_value(name);
    if (!value) return std::nullopt;
    return *value;
  }
  std::optional<std::uint32_t> dword(std::string_view key, std::string_view name) { return read_user_dword(system.registry, key, name); }
  // Returns the whole stored registry as text. Comparing it before and after a call catches any
  // write, including one to a value no test names. A file that cannot be read gives an empty text.
  std::string registry_file() const { return platform::host::read_text_file(state.folder() / "registry").value_or(""); }
  shell::Result<OptimizerStatus> apply(TweaksSelection selection) { return apply_tweaks(module, system, selection); }
  shell::Result<OptimizerStatus> revert() { return revert_tweaks(module, system); }
  // These values are the opposite of what the tweaks write, so each change is visible.
  // AllowAutoGameMode is not set, and the backup and revert tests count on its absence.
  void user_values() {
    set(kGameDvrKey, "AppCaptureEnabled", RegistryValue::dword(1));
    set(kGameConfigStoreKey, "GameDVR_Enabled", RegistryValue::dword(1));
    set(kGameBarKey, "AutoGameModeEnabled", RegistryValue::dword(0));
    set(kPersonalizeKey, "EnableTransparency", RegistryValue::dword(1));
    set(kGpuPreferencesKey, kDxGlobalSettingsValue, RegistryValue::text("VRROptimizeEnable=1;"));
  }
};

constexpr TweaksSelection kAll{true, true, true, true};

TEST(ApplyTweaks, NothingSelectedWritesOnlyTheBackup) {
  Tweaks t;
  t.user_values();
  const std::string registry = t.registry_file();
  auto reply = t.apply({});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->message, "Безопасные игровые твики Windows применены (оригиналы сохранены для отката).");
  EXPECT_TRUE(reply->tweaks.has_backup);
  EXPECT_TRUE(reply->hogs.empty());
  EXPECT_EQ(t.registry_file(), registry);
  // The nothing in fourth place is AllowAutoGameMode, which user_values leaves out. The backup
  // must record it as absent rather than as 0, or the revert could not tell the two apart.
  EXPECT_EQ(*deserialize_tweaks_backup(*platform::host::read_text_file(t.backup)),
            (TweaksBackup{1, 1, 0, std::nullopt, 1, "VRROptimizeEnable=1;"}));
}

TEST(ApplyTweaks, AllAppliedFirstBackupKeptRevertedToTheOriginals) {
  Tweaks t;
  t.user_values();
  auto applied = t.apply(kAll);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(json::write(applied->tweaks),
            R"({"gameDvrOff":true,"gameModeOn":true,"transparencyOff":true,"windowedOptimizations":true,"hasBackup":true})");
  EXPECT_EQ(t.dword(kGameBarKey, "AllowAutoGameMode"), 1u);
  EXPECT_EQ(read_dx_global_settings(t.system.registry), "VRROptimizeEnable=1;SwapEffectUpgradeEnable=1;");
  // Kept as text so that the later comparison is byte for byte, not just by value.
  const std::string first_backup = *platform::host::read_text_file(t.backup);

  // The user changes a value by hand; a second apply keeps the first backup.
  t.set(kPersonalizeKey, "EnableTransparency", RegistryValue::dword(7));
  ASSERT_TRUE(t.apply(kAll));
  EXPECT_EQ(*platform::host::read_text_file(t.backup), first_backup);
  // The entry must not appear twice after the second apply.
  EXPECT_EQ(read_dx_global_settings(t.system.registry), "VRROptimizeEnable=1;SwapEffectUpgradeEnable=1;");

  auto reverted = t.revert();
  ASSERT_TRUE(reverted) << reverted.error();
  EXPECT_EQ(reverted->message, "Все твики Windows возвращены к исходным значениям.");
  EXPECT_EQ(t.dword(kGameDvrKey, "AppCaptureEnabled"), 1u);
  EXPECT_EQ(t.dword(kGameConfigStoreKey, "GameDVR_Enabled"), 1u);
  EXPECT_EQ(t.dword(kGameBarKey, "AutoGameModeEnabled"), 0u);
  EXPECT_EQ(t.dword(kGameBarKey, "AllowAutoGameMode"), 1u) << "absent before: Windows' default 1";
  // The value is 1 from the first backup, not the 7 set by hand in between. Had the second apply
  // saved again, 7 would come back here.
  EXPECT_EQ(t.dword(kPersonalizeKey, "EnableTransparency"), 1u);
  EXPECT_EQ(read_dx_global_settings(t.system.registry), "VRROptimizeEnable=1;");
  // Reverting leaves the backup in place, so a later revert still has the originals to work from.
  EXPECT_TRUE(reverted->tweaks.has_backup);
  EXPECT_TRUE(fs::exists(t.backup));
}

TEST(RevertTweaks, NullAndEmptyValues) {
  // Both forms stand for a user who had no DirectX text, and both must lead to the value being
  // deleted rather than written empty.
  for (const std::string& dx : {std::string("null"), std::string("\"\"")}) {
    Tweaks t;
    fs::create_directories(t.backup.parent_path());
    std::ofstream(t.backup) << R"({"appCaptureEnabled":0,"gameDvrEnabled":null,"dxGlobalSettings":)" + dx + "}";
    t.set(kGpuPreferencesKey, kDxGlobalSettingsValue, RegistryValue::text("X=1;"));
    ASSERT_TRUE(t.revert()) << dx;
    // A saved 0 is a real value and is written as 0; only null or a missing key turns into the
    // default 1 checked below.
    EXPECT_EQ(t.dword(kGameDvrKey, "AppCaptureEnabled"), 0u);
    EXPECT_EQ(t.dword(kGameConfigStoreKey, "GameDVR_Enabled"), 1u);
    EXPECT_EQ(t.dword(kPersonalizeKey, "EnableTransparency"), 1u) << "a missing key is absent too";
    EXPECT_EQ(t.get(kGpuPreferencesKey, kDxGlobalSettingsValue), std::nullopt) << dx;
    ASSERT_TRUE(t.revert()) << "deleting a value that is gone still succeeds";
  }
}

TEST(RevertTweaks, MissingOrBrokenBackupRevertsNothing) {
  struct Case {
    std::optional<std::string> file;
    std::string error;
  };
  const std::string broken = "Файл бэкапа твиков повреждён";
  // A file that is not UTF-8 is reported like a missing one, while readable text with wrong
  // content is reported as damaged. The numbers must fit an unsigned 32-bit value: 4294967296 is
  // one above the largest.
  const std::vector<Case> cases = {
      {std::nullopt, "Резервная копия твиков не найдена: изменения ещё не применялись"},
      {std::string("{\"appCaptureEnabled\": \xFF}"), "Резервная копия твиков не найдена: изменения ещё не применялись"},
      {std::string(R"({"appCaptureEnabled": -1})"), broken},
      {std::string(R"({"appCaptureEnabled": 1.5})"), broken},
      {std::string(R"({"appCaptureEnabled": "1"})"), broken},
      {std::string(R"({"appCaptureEnabled": 1, "appCaptureEnabled": 1})"), broken},
      {std::string(R"({"dxGlobalSettings": 1})"), broken},
      {std::string(R"([1, 1, 1, 1, 1])"), broken},
      {std::string(R"({"appCaptureEnabled": 4294967296})"), broken},
      {std::string("{} x"), broken},
  };
  for (const Case& c : cases) {
    // A fresh fixture for each case keeps a file from an earlier case out of the one that expects
    // none.
    Tweaks t;
    if (c.file) {
      fs::create_directories(t.backup.parent_path());
      // Binary mode writes the bytes unchanged, which the case with the invalid byte needs.
      std::ofstream(t.backup, std::ios::binary) << *c.file;
    }
    const std::string registry = t.registry_file();
    auto reply = t.revert();
    ASSERT_FALSE(reply) << c.file.value_or("(none)");
    EXPECT_EQ(reply.error(), c.error) << c.file.value_or("(none)");
    // The file is checked as a whole before the first write, so a damaged backup cannot leave the
    // registry half reverted.
    EXPECT_EQ(t.registry_file(), registry) << c.file.value_or("(none)");
  }
}

TEST(ApplyTweaks, AFailedWriteStopsThere) {
  Tweaks t;
  t.user_values();
  // Set after user_values, which writes this same value and would otherwise meet the fault itself.
  t.state.fail_call("registry.set_value:GameDVR_Enabled", 5);
  auto reply = t.apply(kAll);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Access is denied. (os error 5)");
  // There is no rollback: AppCaptureEnabled is already 0 when GameDVR_Enabled fails. The way back
  // is the backup, which was saved before the writes.
  EXPECT_EQ(t.dword(kGameDvrKey, "AppCaptureEnabled"), 0u) << "the write before stays";
  EXPECT_EQ(t.dword(kGameBarKey, "AutoGameModeEnabled"), 0u) << "the writes after are not made";
  EXPECT_EQ(t.dword(kPersonalizeKey, "EnableTransparency"), 1u);
  // The success message is stored only once the writes are through, so the state must still hold
  // none.
  EXPECT_TRUE((**t.module.data.lock()).message.empty());
}

TEST(ApplyTweaks, ABackupThatCannotBeLookedAtIsNeverReplaced) {
  Tweaks t;
  t.user_values();
  ASSERT_TRUE(t.apply(kAll));
  const std::string backup = *platform::host::read_text_file(t.backup);
  const std::string registry = t.registry_file();
  // By now the registry holds the tweaked values and only the backup knows the originals. If a
  // failed look at the file counted as "no backup", the originals would be overwritten with the
  // tweaks.
  t.state.fail_call("folder.kind", 5, 1);
  auto reply = t.apply(kAll);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Access is denied. (os error 5)");
  EXPECT_EQ(*platform::host::read_text_file(t.backup), backup);
  EXPECT_EQ(t.registry_file(), registry);

  // A failed backup write changes nothing in the registry either.
  Tweaks fresh;
  fresh.user_values();
  const std::string untouched = fresh.registry_file();
  // There is no backup yet in this fixture, so apply has to create one. The untouched registry
  // shows that saving comes before the first write.
  fresh.state.fail_call("file.create", 28, 1);
  EXPECT_EQ(fresh.apply(kAll).error(), "No space left on device (os error 28)");
  EXPECT_EQ(fresh.registry_file(), untouched);
}

// Only the main window may ask: the command table's rule, tested with the table.
TEST(Tweaks, APoisonedStateIsBusy) {
  Tweaks t;
  t.user_values();
  poison(t.module);
  EXPECT_EQ(t.apply({}).error(), "Оптимизатор занят");
  // The backup is there although the call failed, so it is written before the module's state is
  // locked.
  EXPECT_TRUE(fs::exists(t.backup));
}

}  // namespace
}  // namespace optimizer_test
