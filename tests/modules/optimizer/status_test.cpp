// The status reply: process groups (filter, keep rule, order, cap), the memory figures, the plans
// and the tweaks as the registry holds them.
#include <gtest/gtest.h>

#include <fstream>

#include "modules/optimizer/fixture.h"
#include "modules/optimizer/power_plans.h"
#include "modules/optimizer/status.h"

namespace optimizer_test {
namespace {

using namespace optimizer;

// Builds a status reply from hand-made process lists, memory figures and optimizer data, then
// compares the reply with values worked out beforehand. The Status fixture fills the data, and its
// build helper wraps the rows in a ProcessList and passes them to build_status, so a test changes
// the data first and builds afterwards. The tweak flags are checked separately: values are written
// into the simulated registry and read_tweaks_status is called again after the change. Tests that
// inject a fault do so after their normal checks, because a fault stays active for the calls that
// follow.
constexpr std::uint64_t kMiB = 1 << 20;

// The watched game and the throttle list set here feed the filter and the order of the groups.
// Changing these names changes which rows the process tests expect to survive.
struct Status : Simulated {
  OptimizerData data;
  Status() {
    data.config.watched_games = {"game.exe"};
    data.config.throttle_apps = {"discord.exe", "listed.exe"};
    // While this name is filled in, the reply shows it as it stands. The plan test clears it to
    // make build_status ask for the active plan instead.
    data.active_power_plan = "Сбалансированный";
  }
  // The final true asks for the process groups. Tests that leave out the memory argument get a
  // default MemoryStatus, so their memory figures mean nothing.
  OptimizerStatus build(const std::vector<ListedProcess>& processes, platform::MemoryStatus memory = {}) {
    ProcessList list;
    list.assign(processes, memory);
    return build_status(data, system, list, true);
  }
  std::vector<std::string> names(const OptimizerStatus& status) {
    std::vector<std::string> out;
    for (const ProcessGroup& g : status.hogs) out.push_back(g.name);
    return out;
  }
};

// The rows of 900 MiB would top the list by memory if their exclusion failed, so a broken filter
// shows at once in the names. The smaller rows sit around the keep limits: 24.9 MiB with 0.4 % is
// dropped, while 25.0 MiB or a rounded 0.5 % is enough by itself.
TEST(ProcessGroups, FilterGroupAndKeep) {
  Status t;
  // The id comes from the simulated system, so the row built with it is the one build_status must
  // recognise as its own process.
  const std::uint32_t own = t.system.processes.current_process_id();
  auto status = t.build({
      {100, "Chrome.exe", 10 * kMiB, 1.0f},
      {101, "chrome.EXE", 10 * kMiB, 0.25f},
      {102, "chrome.exe", 10 * kMiB, 0.0f},
      {4, "big.exe", 900 * kMiB},                  // ids below 5 never count
      {own, "pylarix-test.exe", 900 * kMiB},       // nor does the program itself
      {103, "System", 900 * kMiB},                 // no ".exe"
      {104, "a.e", 900 * kMiB},                    // shorter than 4 bytes
      {105, "svchost.exe", 900 * kMiB},            // protected
      {106, "game.exe", 900 * kMiB},               // a watched game
      {107, "small.exe", 26109542, 0.4f},          // 24.9 MiB, 0.4 %: dropped
      {108, "quarter.exe", 25 * kMiB},             // 25.0 MiB: kept
      {109, "busy.exe", 0, 0.46f},                 // rounds to 0.5 %: kept
      {110, "listed.exe", 0},                      // in the throttle list: kept at 0 MiB
      {111, "spotify.exe", 1 * kMiB},              // a known hog alone keeps nothing
  });
  // The listed process leads with 0 MiB because the throttle list outranks memory; the others
  // follow with 30, 25 and 0 MiB. The three spellings of chrome end up as one lower-case group.
  EXPECT_EQ(t.names(status), (std::vector<std::string>{"listed.exe", "chrome.exe", "quarter.exe", "busy.exe"}));
  const ProcessGroup& chrome = status.hogs[1];
  EXPECT_EQ(chrome.instances, 3u);
  EXPECT_EQ(chrome.memory_mb, 30.0);
  // The sum is 1.0 + 0.25 + 0.0 = 1.25, which a float holds exactly, so this also pins the
  // rounding of a half: upwards to 1.3, not to the even 1.2.
  EXPECT_EQ(chrome.cpu_percent, 1.3f);
  EXPECT_TRUE(chrome.is_known_hog);
  EXPECT_FALSE(chrome.in_throttle_list);
  // The two flags are independent: listed.exe is in the fixture's throttle list without being a
  // known hog, and chrome.exe is the reverse.
  EXPECT_TRUE(status.hogs[0].in_throttle_list);
  EXPECT_FALSE(status.hogs[0].is_known_hog);
  EXPECT_EQ(status.hogs[3].cpu_percent, 0.5f);
}

TEST(ProcessGroups, ThrottledFirstThenListedThenMemoryThenName) {
  Status t;
  // Throttling is recorded by process id, here with a priority class. The group built from id 200
  // must therefore be marked although its name is in no list.
  t.data.throttled = {{200, platform::priority_class::normal}};
  auto status = t.build({
      {200, "throttled.exe", 30 * kMiB},
      {201, "listed.exe", 1 * kMiB},
      {202, "discord.exe", 2 * kMiB},
      {203, "beta.exe", 300 * kMiB},
      {204, "alpha.exe", 300 * kMiB},
      {205, "gamma.exe", 400 * kMiB},
  });
  // Memory decides only inside a rank: throttled.exe leads with 30 MiB over gamma.exe with 400,
  // and discord.exe with 2 MiB precedes listed.exe with 1. The equal 300 MiB of alpha and beta
  // fall back to the name, and the input has them the other way round.
  EXPECT_EQ(t.names(status), (std::vector<std::string>{"throttled.exe", "discord.exe", "listed.exe", "gamma.exe",
                                                       "alpha.exe", "beta.exe"}));
  EXPECT_TRUE(status.hogs[0].currently_throttled);
  EXPECT_FALSE(status.hogs[1].currently_throttled);
}

TEST(ProcessGroups, AtMostTwelve) {
  Status t;
  std::vector<ListedProcess> processes;
  // Sizes rise from 100 MiB for p0 to 112 MiB for p12, so the cap must drop p0, the smallest.
  // Cutting the list before sorting it would lose p12 instead.
  for (std::uint32_t i = 0; i < 13; ++i) processes.push_back({300 + i, "p" + std::to_string(i) + ".exe", (100 + i) * kMiB});
  auto status = t.build(processes);
  ASSERT_EQ(status.hogs.size(), 12u);
  EXPECT_EQ(status.hogs.front().name, "p12.exe");
  EXPECT_EQ(status.hogs.back().name, "p1.exe");
  EXPECT_TRUE(t.build({}).hogs.empty());
  // Here the same thirteen processes are passed with the last argument false, so an empty result
  // comes from that flag and not from an empty list.
  ProcessList list;
  list.assign(processes);
  EXPECT_TRUE(build_status(t.data, t.system, list, false).hogs.empty()) << "groups not wanted";
}

TEST(StatusFigures, MemoryRounding) {
  Status t;
  // The second figure is the available memory: 16384 - 8191 - 0.5 = 8192.5 MiB. That leaves 8191.5
  // MiB used, which rounds to 8192, and 49.997 %, which rounds to 50.0.
  auto half = t.build({}, {16384 * kMiB, 16384 * kMiB - 8191 * kMiB - kMiB / 2});
  EXPECT_EQ(half.total_ram_mb, 16384.0);
  EXPECT_EQ(half.used_ram_mb, 8192.0);
  EXPECT_EQ(half.ram_percent, 50.0f);
  // A total of zero must not reach the division, or the percentage would be no number; 0 is
  // expected.
  auto unread = t.build({}, {0, 0});
  EXPECT_EQ(unread.ram_percent, 0.0f);
  EXPECT_EQ(unread.total_ram_mb, 0.0);
  EXPECT_EQ(unread.used_ram_mb, 0.0);
  // One of three MiB is in use, 33.33 %, cut to one decimal.
  auto third = t.build({}, {3 * kMiB, 2 * kMiB});
  EXPECT_EQ(third.ram_percent, 33.3f);
}

TEST(StatusFigures, ModePlansAndMessage) {
  Status t;
  auto idle = t.build({});
  EXPECT_EQ(idle.mode, "idle");
  EXPECT_EQ(idle.message, "Готов: включите авто-буст или запустите вручную");
  EXPECT_EQ(idle.saved_power_plan, std::nullopt);
  EXPECT_EQ(idle.active_power_plan, "Сбалансированный");

  // An active boost alone reads as "auto". The manual flag is added further down while this one
  // stays set, so manual has to win over auto.
  t.data.boost_active = true;
  t.data.saved_scheme_guid = "11111111-2222-3333-4444-555555555555";
  t.data.message = "m";
  t.data.active_power_plan.clear();  // then the active plan is asked for
  // The simulated powercfg now reports the high performance plan as active. The saved GUID is
  // expected back as a label made from its first eight digits.
  system_programs::powercfg_plans(t.folder(), system_programs::default_power_plans(),
                                  std::string(kHighPerformanceGuid));
  auto boosted = t.build({});
  EXPECT_EQ(boosted.mode, "auto");
  EXPECT_EQ(boosted.saved_power_plan, "План 11111111…");
  EXPECT_EQ(boosted.active_power_plan, "Высокая произв.");
  EXPECT_EQ(boosted.message, "m");
  t.data.manual_boost = true;
  EXPECT_EQ(t.build({}).mode, "manual");

  // With powercfg failing for every command, the reply falls back to the balanced name. The stored
  // name was cleared above, so this text cannot come from the fixture.
  system_programs::powercfg_fault(t.folder(), "*", "fail");
  EXPECT_EQ(t.build({}).active_power_plan, "Сбалансированный");
}

struct Registry {
  platform::Registry& registry;
  // The helper returns void because the ASSERT macros need that. A failed assertion ends only the
  // helper, and the calling test runs on.
  void set(std::string_view key, std::string_view name, const platform::RegistryValue& value) {
    auto created = registry.create_key(key, platform::RegistryAccess::all);
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->key->set_value(name, value));
  }
};

TEST(TweaksStatus, ReadFromTheUsersRegistry) {
  Status t;
  Registry r{t.system.registry};
  EXPECT_EQ(json::write(read_tweaks_status(t.system.registry)),
            R"({"gameDvrOff":false,"gameModeOn":false,"transparencyOff":false,"windowedOptimizations":false,"hasBackup":false})");

  // Game DVR counts as off only when both values are 0, so this first write alone must not turn
  // the flag on.
  r.set(kGameDvrKey, "AppCaptureEnabled", platform::RegistryValue::dword(0));
  EXPECT_FALSE(read_tweaks_status(t.system.registry).game_dvr_off) << "GameDVR_Enabled is absent";
  r.set(kGameConfigStoreKey, "GameDVR_Enabled", platform::RegistryValue{platform::ValueType::dword_big_endian, {0, 0, 0, 0}});
  EXPECT_TRUE(read_tweaks_status(t.system.registry).game_dvr_off);

  r.set(kGameBarKey, "AutoGameModeEnabled", platform::RegistryValue{platform::ValueType::dword_big_endian, {0, 0, 0, 1}});
  EXPECT_TRUE(read_tweaks_status(t.system.registry).game_mode_on) << "big-endian 1";
  r.set(kGameBarKey, "AutoGameModeEnabled", platform::RegistryValue{platform::ValueType::dword, {1, 0, 0}});
  EXPECT_FALSE(read_tweaks_status(t.system.registry).game_mode_on) << "3 bytes is no DWORD";
  r.set(kGameBarKey, "AutoGameModeEnabled", platform::RegistryValue::qword(1));
  EXPECT_FALSE(read_tweaks_status(t.system.registry).game_mode_on);

  r.set(kPersonalizeKey, "EnableTransparency", platform::RegistryValue::text("0"));
  EXPECT_FALSE(read_tweaks_status(t.system.registry).transparency_off) << "a text is no number";
  r.set(kPersonalizeKey, "EnableTransparency", platform::RegistryValue::dword(0));
  EXPECT_TRUE(read_tweaks_status(t.system.registry).transparency_off);

  struct Dx {
    platform::RegistryValue value;
    bool on;
  };
  // The cases pin three rules: the entry name is matched with its case, expandable and
  // multi-string values count as text, and a number never does. Each case overwrites the same
  // registry value, so none depends on the one before.
  const std::vector<Dx> dx = {
      {platform::RegistryValue::text("VRROptimizeEnable=0;SwapEffectUpgradeEnable=1;"), true},
      {platform::RegistryValue::text("SwapEffectUpgradeEnable=0;"), false},
      {platform::RegistryValue::text("swapeffectupgradeenable=1;"), false},
      {platform::RegistryValue::text("SwapEffectUpgradeEnable=1;", platform::ValueType::expand_sz), true},
      {platform::RegistryValue::texts({"A=1", "SwapEffectUpgradeEnable=1"}), true},
      {platform::RegistryValue::dword(1), false},
  };
  for (const Dx& c : dx) {
    r.set(kGpuPreferencesKey, kDxGlobalSettingsValue, c.value);
    EXPECT_EQ(read_tweaks_status(t.system.registry).windowed_optimizations, c.on);
  }
  r.set(kGpuPreferencesKey, kDxGlobalSettingsValue, platform::RegistryValue::texts({"A=1", "B=2"}));
  // The strings of a multi-string value are joined with a line break, which the reader of the
  // DirectX settings relies on.
  EXPECT_EQ(read_dx_global_settings(t.system.registry), "A=1\nB=2");

  // Transparency was read as off just above, so the false here can come only from the failing
  // open.
  t.state.fail_call("registry.open_key", 5);
  EXPECT_FALSE(read_tweaks_status(t.system.registry).transparency_off) << "an unreadable key counts as absent";
  t.state.clear_faults();

  std::filesystem::create_directories(t.data_folder);
  // The backup holds no values at all, yet it counts: the flag does not depend on any saved
  // original.
  std::ofstream(t.data_folder / "optimizer_tweaks_backup.json") << "{}";
  EXPECT_TRUE(read_tweaks_status(t.system.registry).has_backup);
}

}  // namespace
}  // namespace optimizer_test
