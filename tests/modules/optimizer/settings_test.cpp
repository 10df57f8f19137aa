// The optimizer's settings rules: process names, protected names, the cleaning of the lists and
// what a settings file's text gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "modules/optimizer/settings.h"

namespace optimizer {
namespace {

using Names = std::vector<std::string>;

TEST(ProcessNameRule, ValidAndRefusedNames) {
  // `normal` is the cleaned name, or nullopt when the name is refused.
  struct Case {
    std::string name;
    std::optional<std::string> normal;
  };
  // 96 letters and the 4 bytes of ".exe" make 100 bytes, the longest name accepted. One more
  // letter in front gives 101, which is refused.
  const std::string hundred = std::string(96, 'a') + ".exe";
  // Trimming and lower-casing repair a name, but a wrong character inside it refuses the whole
  // name. White space beyond ASCII is removed at the ends, while a letter beyond ASCII is not
  // accepted.
  const std::vector<Case> cases = {
      {" CS2.EXE", "cs2.exe"},
      {"\u00A0Game.Exe\u2003", "game.exe"},  // Unicode white space at either end
      {"my game.exe", "my game.exe"},
      {".exe", ".exe"},
      {"a_b-c.1.exe", "a_b-c.1.exe"},
      {hundred, hundred},
      {"a" + hundred, std::nullopt},  // 101 bytes
      {"a.ex", std::nullopt},
      {"abc", std::nullopt},  // 3 bytes
      {"notepad", std::nullopt},
      {"игра.exe", std::nullopt},
      {"caf\u00E9.exe", std::nullopt},
      {"a/b.exe", std::nullopt},
      {"a\tb.exe", std::nullopt},
      {"game.exe.bak", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_process_name(c.name), c.normal) << c.name;
}

TEST(ProtectedNames, WholeNamesAndFragments) {
  // The check trims and ignores case by itself, so it also holds for names that have not been
  // cleaned yet. Some entries match only as whole names, others as a fragment, as in
  // "EasyAntiCheat_Launcher.exe".
  for (const char* name : {"steam.exe", "Steam.exe ", "SYSTEM", "memory compression", "pylarix.exe", "pylar-velk.exe",
                           "EasyAntiCheat_Launcher.exe", "BattlEye.exe", "vanguard-tray.exe", "faceit_ac.exe",
                           "esportal.exe"}) {
    EXPECT_TRUE(is_protected(name)) << name;
  }
  // "steamwebhelper.exe" and "systemsettings.exe" contain "steam" and "system", which are
  // protected only as whole names. The first is even in the default throttle list, so matching it
  // as a fragment would remove it from there.
  for (const char* name : {"chrome.exe", "steamwebhelper.exe", "systemsettings.exe", "cs2.exe"}) {
    EXPECT_FALSE(is_protected(name)) << name;
  }
}

// The defaults with both lists replaced, so the flags have known values.
OptimizerConfig with_lists(Names watched, Names throttle) {
  OptimizerConfig config = default_config();
  config.watched_games = std::move(watched);
  config.throttle_apps = std::move(throttle);
  return config;
}

TEST(Normalisation, ListsAreCleanedFlagsKept) {
  struct Case {
    std::string what;
    Names watched, throttle;
    Names watched_after, throttle_after;
  };
  // Names are compared after cleaning. In the second case "GAME.EXE" becomes the watched
  // "game.exe" and is dropped, the second chrome.exe is a repeat, and the anti-cheat name is
  // protected, which leaves only "chrome.exe".
  const std::vector<Case> cases = {
      {"invalid, protected and repeated names dropped",
       {" CS2.EXE", "cs2.exe", "steam.exe", "notepad", "игра.exe"},
       {},
       {"cs2.exe"},
       {}},
      {"a watched game is no throttle candidate",
       {"game.exe"},
       {"Chrome.exe", "GAME.EXE", "chrome.exe", "easyanticheat.exe"},
       {"game.exe"},
       {"chrome.exe"}},
      {"empty lists stay empty", {}, {}, {}, {}},
      {"the first occurrence keeps its place", {"b.exe", "a.exe", "B.exe"}, {}, {"b.exe", "a.exe"}, {}},
  };
  for (const Case& c : cases) {
    OptimizerConfig config = with_lists(c.watched, c.throttle);
    // Both flags are set against their defaults, so a normalisation that started again from the
    // default record would be noticed.
    config.auto_boost = true;
    config.trim_ram = false;
    const OptimizerConfig normal = normalize_config(config);
    EXPECT_EQ(normal.watched_games, c.watched_after) << c.what;
    EXPECT_EQ(normal.throttle_apps, c.throttle_after) << c.what;
    EXPECT_TRUE(normal.auto_boost) << c.what;
    EXPECT_FALSE(normal.trim_ram) << c.what;
    EXPECT_TRUE(normal.throttle_background) << c.what;
  }
}

TEST(Normalisation, AtMostSixtyFourNamesCountingOnlyKeptOnes) {
  Names many;
  // 140 entries, of which every second one is valid. If refused names counted towards the limit,
  // the list would end at app31.exe instead of app63.exe.
  for (int i = 0; i < 70; ++i) {
    many.push_back("bad name " + std::to_string(i));  // refused, does not count
    many.push_back("app" + std::to_string(i) + ".exe");
  }
  // Both lists get the same names. The watched list takes app0 to app63, and the throttle list
  // drops those 64 and keeps the other six: a name the limit cut from the watched list can still
  // be throttled.
  const OptimizerConfig normal = normalize_config(with_lists(many, many));
  // Stops the test on a wrong size, so front() and back() are not called on an empty list.
  ASSERT_EQ(normal.watched_games.size(), 64u);
  EXPECT_EQ(normal.watched_games.front(), "app0.exe");
  EXPECT_EQ(normal.watched_games.back(), "app63.exe");
  // The watched ones are dropped before the count.
  EXPECT_EQ(normal.throttle_apps, (Names{"app64.exe", "app65.exe", "app66.exe", "app67.exe", "app68.exe", "app69.exe"}));

  Names sixty_five;
  // One name above the limit, to check the edge for the throttle list as well.
  for (int i = 0; i < 65; ++i) sixty_five.push_back("p" + std::to_string(i) + ".exe");
  EXPECT_EQ(normalize_config(with_lists({}, sixty_five)).throttle_apps.size(), 64u);
}

// The defaults must pass through unchanged, or saving them and loading them back would give
// different settings.
TEST(Normalisation, DefaultsAlreadyNormal) { EXPECT_EQ(normalize_config(default_config()), default_config()); }

TEST(SettingsFile, UnusableTextsGiveNothing) {
  // One fault anywhere discards the whole text: valid fields beside it are not rescued. The faults
  // include text after the closing brace, a byte that is not valid UTF-8, and an object that ends
  // too early.
  for (const std::string& text : {
           std::string(R"({"watchedGames": ["cs2.exe", 5]})"),
           std::string(R"({"autoBoost": true, "autoBoost": false})"),
           std::string("\xEF\xBB\xBF{}"),
           std::string(R"({"autoBoost": true} x)"),
           std::string("{\"watchedGames\": [\"a\xFF.exe\"]}"),
           std::string(R"({"trimRam": "yes"})"),
           std::string("{"),
       }) {
    EXPECT_EQ(settings_from_file_text(text), std::nullopt) << text;
  }
}

TEST(SettingsFile, ReadLenientlyAndNormalised) {
  // An unknown key does not make the file unusable, so settings with keys this program does not
  // know still load.
  auto only_auto = settings_from_file_text(R"({"autoBoost": true, "future": [1]})");
  ASSERT_TRUE(only_auto);
  OptimizerConfig expected = default_config();
  expected.auto_boost = true;
  EXPECT_EQ(*only_auto, expected);

  auto empty_watched = settings_from_file_text(R"({"watchedGames": []})");
  ASSERT_TRUE(empty_watched);
  EXPECT_TRUE(empty_watched->watched_games.empty());
  // Each list falls back on its own: the watched list was given as empty, while the missing
  // throttle list is the default with its 22 names.
  EXPECT_EQ(empty_watched->throttle_apps.size(), 22u);

  auto cleaned = settings_from_file_text(
      R"({"watchedGames": ["Game.exe", "steam.exe"], "throttleApps": ["game.exe", "Discord.exe", "ab.exe"]})");
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned->watched_games, (Names{"game.exe"}));
  // "game.exe" is dropped because the cleaned watched list already has it. "ab.exe" is short but
  // valid.
  EXPECT_EQ(cleaned->throttle_apps, (Names{"discord.exe", "ab.exe"}));

  auto array_form = settings_from_file_text("[true, false]");
  ASSERT_TRUE(array_form);
  EXPECT_TRUE(array_form->auto_boost);
  EXPECT_FALSE(array_form->throttle_background);
}

TEST(SettingsFile, WrittenFormStartsAndEnds) {
  const std::string text = serialize_config_indented(default_config());
  EXPECT_TRUE(text.starts_with("{\n  \"autoBoost\""));
  EXPECT_TRUE(text.ends_with("}"));
  // The text ends with the brace itself; an added newline would change every saved file.
  EXPECT_FALSE(text.ends_with("\n}\n"));
  OptimizerConfig empty = default_config();
  empty.throttle_apps.clear();
  // An empty list stays on one line, with no line break between its brackets.
  EXPECT_NE(serialize_config_indented(empty).find("\"throttleApps\": []"), std::string::npos);
}

}  // namespace
}  // namespace optimizer
