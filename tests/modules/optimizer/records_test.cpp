// The optimizer's records: settings with their default record, tweaks, backup, status, and the
// order of the process groups.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/record_testing.h"
#include "modules/optimizer/records.h"

namespace optimizer {
namespace {

using namespace record_testing;

// The exact text of a settings file with the defaults: key order, two-space indent and no newline
// at the end. Changing a default, its place or the layout breaks the comparison below, and files
// without a changed field would then load differently.
const std::string kDefaultFile = R"({
  "autoBoost": false,
  "throttleBackground": true,
  "aggressiveThrottle": false,
  "trimRam": true,
  "highPerformancePower": true,
  "watchedGames": [
    "cs2.exe",
    "dota2.exe",
    "valorant-win64-shipping.exe",
    "rustclient.exe",
    "gta5.exe",
    "r5apex.exe",
    "fortniteclient-win64-shipping.exe",
    "overwatch.exe",
    "tslgame.exe",
    "javaw.exe",
    "minecraft.windows.exe"
  ],
  "throttleApps": [
    "chrome.exe",
    "msedge.exe",
    "opera.exe",
    "opera_gx.exe",
    "firefox.exe",
    "yandex.exe",
    "browser.exe",
    "discord.exe",
    "telegram.exe",
    "steamwebhelper.exe",
    "epicwebhelper.exe",
    "spotify.exe",
    "qbittorrent.exe",
    "utorrent.exe",
    "onedrive.exe",
    "wallpaper32.exe",
    "wallpaper64.exe",
    "searchhost.exe",
    "widgets.exe",
    "phoneexperiencehost.exe",
    "ms-teams.exe",
    "teams.exe"
  ]
})";

TEST(OptimizerConfig, DefaultRecordFileText) {
  EXPECT_EQ(serialize_config_indented(default_config()), kDefaultFile);
  // The way back is checked as well, so the text and the default record cannot drift apart.
  EXPECT_EQ(*deserialize_config(kDefaultFile), default_config());
  // The compact form inside the status: the same keys, no whitespace.
  const std::string compact = serialize_config(default_config());
  EXPECT_TRUE(compact.starts_with(R"({"autoBoost":false,"throttleBackground":true,"aggressiveThrottle":false,"trimRam":true,)"
                                  R"("highPerformancePower":true,"watchedGames":["cs2.exe","dota2.exe",)"));
  EXPECT_TRUE(compact.ends_with(R"("ms-teams.exe","teams.exe"]})"));
}

TEST(OptimizerConfig, MissingFieldsAndLists) {
  // An empty object, an empty array and an object with only an unknown key all give the defaults.
  // A field that is missing is filled in, and a key that is not known is skipped.
  for (const char* text : {"{}", "[]", R"({"future":{"x":[1]}})"}) EXPECT_EQ(read_both<OptimizerConfig>(text), default_config());

  OptimizerConfig boost = default_config();
  boost.auto_boost = true;
  EXPECT_EQ(read_both<OptimizerConfig>(R"({"autoBoost": true})"), boost);
  // An array fills the fields in the order in which they are written, so its one element is
  // autoBoost and the rest keep their defaults.
  EXPECT_EQ(read_both<OptimizerConfig>("[true]"), boost);

  // A list that is present replaces the default list; repeats and any strings are kept as they are.
  OptimizerConfig lists = read_both<OptimizerConfig>(R"({"watchedGames": [], "throttleApps": ["A.EXE", "a.exe", "A.EXE"]})");
  // An empty list is not a missing one: it stays empty and does not fall back to the default
  // games.
  EXPECT_TRUE(lists.watched_games.empty());
  // Reading changes no names. Lower-casing and dropping repeats is the work of normalize_config(),
  // which the settings code applies afterwards.
  EXPECT_EQ(lists.throttle_apps, (std::vector<std::string>{"A.EXE", "a.exe", "A.EXE"}));
}

TEST(OptimizerConfig, ReadingErrors) {
  // Errors from reading a parsed value carry no position. The whole array is known by then, so the
  // message can give its full length of 8.
  expect_value_errors<OptimizerConfig>({
      {"[true,true,true,true,true,[],[],1]", "invalid length 8, expected fewer elements in array"},
      {R"({"autoBoost": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"watchedGames": ["cs2.exe", 5]})", "invalid type: integer `5`, expected a string"},
      {R"({"watchedGames": "cs2.exe"})", "invalid type: string \"cs2.exe\", expected a sequence"},
      {R"("cs2.exe")", "invalid type: string \"cs2.exe\", expected struct OptimizerConfig"},
  });
  // Read straight from text, the same eight elements fail differently: the reader stops at the
  // eighth. The bracket, five "true," and two "[]," take 1 + 25 + 6 = 32 characters, so the `1` is
  // at column 33. The repeated key is refused at its closing quote, column 25, before its value is
  // read.
  expect_text_errors<OptimizerConfig>({
      {"[true,true,true,true,true,[],[],1]", "trailing characters at line 1 column 33"},
      {R"({"trimRam":true,"trimRam":false})", "duplicate field `trimRam` at line 1 column 25"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  });
}

TEST(TweaksSelection, AllFourRequired) {
  // Unlike the settings, this record has no defaults to fall back on, but an unknown key is still
  // ignored.
  EXPECT_EQ(read_value<TweaksSelection>(R"({"gameDvrOff":true,"gameModeOn":false,"transparencyOff":true,)"
                                        R"("windowedOptimizations":false,"other":1})"),
            (TweaksSelection{true, false, true, false}));
  EXPECT_EQ(read_value<TweaksSelection>("[false,true,false,true]"), (TweaksSelection{false, true, false, true}));
  // Too few and too many elements are told apart: the short array names the record and its 4
  // elements, the long one only says that fewer were expected.
  expect_value_errors<TweaksSelection>({
      {R"({"gameDvrOff": true})", "missing field `gameModeOn`"},
      {"[true, false, true]", "invalid length 3, expected struct TweaksSelection with 4 elements"},
      {"[true, false, true, true, true]", "invalid length 5, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct TweaksSelection"},
  });
  auto arguments = json::parse(R"({"tweaks":{"gameDvrOff":true}})");
  // The argument reader puts the argument and command names in front of the record's own error, so
  // a failed call can be traced from its message.
  EXPECT_EQ(json::argument<TweaksSelection>(*arguments, "optimizer_apply_tweaks", "tweaks").error(),
            "invalid args `tweaks` for command `optimizer_apply_tweaks`: missing field `gameModeOn`");
}

TEST(TweaksBackup, NullsMeanTheValueDidNotExist) {
  const std::string nothing =
      "{\n  \"appCaptureEnabled\": null,\n  \"gameDvrEnabled\": null,\n  \"autoGameModeEnabled\": null,\n"
      "  \"allowAutoGameMode\": null,\n  \"enableTransparency\": null,\n  \"dxGlobalSettings\": null\n}";
  // Absent values are written as null and not left out, so the file always has all six keys.
  EXPECT_EQ(serialize_tweaks_backup(TweaksBackup{}), nothing);
  EXPECT_EQ(*deserialize_tweaks_backup(nothing), TweaksBackup{});
  // On reading, a key that is missing means the same as null.
  EXPECT_EQ(read_text<TweaksBackup>("{}"), TweaksBackup{});

  // Has a 0 beside an absent value, which must stay different: 0 is a value to put back, while
  // null says there was none. 4294967295 is the largest u32 and must not turn negative or
  // overflow.
  TweaksBackup taken{1, 0, std::nullopt, 1, 4294967295u, "SwapEffectUpgradeEnable=1;"};
  EXPECT_EQ(read_text<TweaksBackup>(serialize_tweaks_backup(taken)), taken);
  EXPECT_EQ(read_text<TweaksBackup>(R"([1,0,null,1,4294967295,"SwapEffectUpgradeEnable=1;"])"), taken);
  // A missing key is accepted in an object, but an array must have all six elements. Five nulls,
  // four commas and two brackets make 26 characters, so the error points at the closing bracket.
  expect_text_errors<TweaksBackup>({
      {"[null,null,null,null,null]", "invalid length 5, expected struct TweaksBackup with 6 elements at line 1 column 26"},
      {R"({"appCaptureEnabled":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 23"},
      {R"({"dxGlobalSettings":1})", "invalid type: integer `1`, expected a string at line 1 column 21"},
  });
}

TEST(OptimizerStatus, WrittenWithNullsAndEmptyLists) {
  // Starts with as little as possible set, so the text below shows what is written for empty
  // fields: null for absent names, [] for empty lists and 0.0 for sizes. No key is left out.
  OptimizerStatus status;
  status.mode = "idle";
  status.active_power_plan = "Сбалансированная";
  status.config = default_config();
  status.config.watched_games = {"cs2.exe"};
  status.config.throttle_apps = {};
  status.message = std::string(kReadyMessage);
  EXPECT_EQ(serialize_status(status),
            R"({"boostActive":false,"manualBoost":false,"mode":"idle","activeGame":null,"throttledCount":0,)"
            R"("freedRamMb":0.0,"lastTrimMb":0.0,"totalRamMb":0.0,"usedRamMb":0.0,"ramPercent":0.0,)"
            R"("activePowerPlan":"Сбалансированная","savedPowerPlan":null,)"
            R"("config":{"autoBoost":false,"throttleBackground":true,"aggressiveThrottle":false,"trimRam":true,)"
            R"("highPerformancePower":true,"watchedGames":["cs2.exe"],"throttleApps":[]},"hogs":[],)"
            R"("tweaks":{"gameDvrOff":false,"gameModeOn":false,"transparencyOff":false,"windowedOptimizations":false,)"
            R"("hasBackup":false},"message":"Готов: включите авто-буст или запустите вручную"})");

  status.boost_active = status.manual_boost = true;
  status.mode = "manual";
  status.active_game = "cs2.exe";
  status.saved_power_plan = "Balanced";
  status.freed_ram_mb = 1536.4;
  // A float has to be written in its own shortest form. Widened to double first, 63.2f would show
  // extra digits; the 3.7f below checks the same inside a list.
  status.ram_percent = 63.2f;
  // The three flags at the end are known, listed and throttled. The last differs from the others,
  // so exchanging it with either would show in the text.
  status.hogs = {{"chrome.exe", 14, 2048.5, 3.7f, true, true, false}};
  status.tweaks.has_backup = true;
  const std::string text = serialize_status(status);
  EXPECT_NE(text.find(R"("activeGame":"cs2.exe","throttledCount":0,"freedRamMb":1536.4,)"), std::string::npos);
  EXPECT_NE(text.find(R"("ramPercent":63.2,"activePowerPlan":"Сбалансированная","savedPowerPlan":"Balanced",)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("hogs":[{"name":"chrome.exe","instances":14,"memoryMb":2048.5,"cpuPercent":3.7,)"
                      R"("isKnownHog":true,"inThrottleList":true,"currentlyThrottled":false}],)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("hasBackup":true})"), std::string::npos);
}

TEST(KnownBackgroundPrograms, ExactlyTheDefaultThrottleList) {
  EXPECT_TRUE(is_known_background_program("teams.exe"));
  EXPECT_TRUE(is_known_background_program("opera_gx.exe"));
  // The comparison is exact, so callers have to pass names that are already in lower case.
  EXPECT_FALSE(is_known_background_program("Teams.exe"));
  EXPECT_FALSE(is_known_background_program("cs2.exe"));
}

std::vector<std::string> names(const std::vector<ProcessGroup>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g.name);
  return out;
}

// Sets only the name and the three fields the order depends on; the others keep their defaults.
ProcessGroup group(std::string name, bool throttled, bool listed, double memory_mb) {
  ProcessGroup g;
  g.name = std::move(name);
  g.currently_throttled = throttled;
  g.in_throttle_list = listed;
  g.memory_mb = memory_mb;
  return g;
}

TEST(ProcessGroupOrder, FlagsBeforeMemory) {
  // Memory falls from 2000 to 100 while the expected order is the reverse, so the flags must
  // outweigh it. The throttled group is not in the list and still comes before the listed one.
  std::vector<ProcessGroup> groups = {group("big", false, false, 2000), group("listed", false, true, 900),
                                      group("throttled", true, false, 100)};
  sort_process_groups(groups);
  EXPECT_EQ(names(groups), (std::vector<std::string>{"throttled", "listed", "big"}));
  // Sorting a sorted list must change nothing, or the groups could move about between two status
  // updates.
  sort_process_groups(groups);
  EXPECT_EQ(names(groups), (std::vector<std::string>{"throttled", "listed", "big"}));
}

TEST(ProcessGroupOrder, StableAmongEqualKeys) {
  // Names, instances, processor use and the known flag play no part.
  std::vector<ProcessGroup> groups = {group("z", false, true, 500), group("a", false, true, 500), group("m", false, true, 500)};
  // The three keys are equal, and the other fields now favour different groups. Sorting by one of
  // them, or by name, would move "z" from the front.
  groups[0].cpu_percent = 99;
  groups[2].is_known_hog = true;
  groups[1].instances = 40;
  sort_process_groups(groups);
  EXPECT_EQ(names(groups), (std::vector<std::string>{"z", "a", "m"}));
}

TEST(ProcessGroupOrder, MemoryInTotalOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // With the usual comparison a NaN is neither before nor after a number, which breaks the rules
  // std::sort and its kind rely on. A total order gives it a fixed place: from the top NaN,
  // infinity, the numbers, 0.0 before -0.0, and negative NaN last.
  std::vector<ProcessGroup> groups = {group("zero", false, false, 0.0), group("neg-nan", false, false, -nan),
                                      group("minus-zero", false, false, -0.0), group("inf", false, false, inf),
                                      group("small", false, false, 25.5), group("nan", false, false, nan),
                                      group("throttled-nan", true, false, nan), group("negative", false, false, -1)};
  sort_process_groups(groups);
  // The flag still comes first: the throttled NaN leads the unthrottled one.
  EXPECT_EQ(names(groups), (std::vector<std::string>{"throttled-nan", "nan", "inf", "small", "zero", "minus-zero", "negative",
                                                     "neg-nan"}));
  // An element must not come before its equal, even when both are NaN; a sort needs this from its
  // comparison.
  EXPECT_FALSE(hog_before(group("a", false, false, nan), group("b", false, false, nan)));
}

}  // namespace
}  // namespace optimizer
