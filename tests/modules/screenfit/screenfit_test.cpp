// ScreenFit's rules on their own: the mode check, the game name rule and its normalisation, the
// cloud copy's profile check and the profile file as the start loads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host/scripting.h"
#include "modules/screenfit/screenfit.h"

namespace screenfit {
namespace {

// Checks the rules that stand between a stored or typed profile and the monitor: the bounds of a
// mode, the form of a game name, the check of a whole profile table and the loading of the profile
// file. The mode helper builds a Config that is valid unless an argument makes it otherwise, so a
// case can break one rule at a time. The file tests write screenfit.json into a temporary data
// folder and load it through the environment variable that names this folder.
Config mode(std::uint32_t w, std::uint32_t h, std::uint32_t hz, std::uint32_t scaling = 0, std::string device = "\\\\.\\DISPLAY1") {
  // The record starts with the device while the helper takes it last, so the cases can leave out
  // both scaling and device.
  return Config{std::move(device), w, h, hz, scaling};
}

TEST(ScreenFitMode, Bounds) {
  // These sit on the limits: 640 to 16384 wide, 480 to 16384 high, 30 to 1000 Hz, scaling 0 to 2,
  // and a device name of up to 64 bytes that may be empty.
  for (const Config& valid : {mode(640, 480, 30, 2), mode(16384, 16384, 1000, 0), mode(1920, 1080, 144, 1, ""),
                              mode(1920, 1080, 60, 0, std::string(64, 'd'))}) {
    EXPECT_TRUE(validate_config(valid)) << valid.width << "x" << valid.height << "@" << valid.hz;
  }
  // Each mode breaks one limit by a single step. The last device name holds a zero byte, and its
  // length is passed explicitly because the string would otherwise end after the a.
  for (const Config& invalid : {mode(639, 480, 60), mode(16385, 1080, 60), mode(1920, 479, 60), mode(1920, 16385, 60),
                                mode(1920, 1080, 29), mode(1920, 1080, 1001), mode(1920, 1080, 60, 3),
                                mode(1920, 1080, 60, 0, std::string(65, 'd')), mode(1920, 1080, 60, 0, std::string("a\0b", 3))}) {
    auto checked = validate_config(invalid);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "Некорректный режим монитора");
  }
}

TEST(ScreenFitGameName, SaveNormalisesWhileTheCloudCheckDoesNot) {
  struct Case {
    std::string given;
    std::optional<std::string> saved;  // nothing: refused
    bool copy_accepts;
  };
  // The length limit is 100 bytes with the ending: 96 letters plus .exe pass, 97 do not. Saving
  // trims and lower-cases first, then allows only plain ASCII names, so the ideographic space at
  // the front is removed but a space inside is refused.
  for (const Case& c : {Case{"  CS2.EXE \t", "cs2.exe", false}, Case{"cs2.exe", "cs2.exe", true}, Case{"cs2", std::nullopt, false},
                        Case{"game.bat", std::nullopt, false}, Case{".exe", ".exe", true},
                        Case{std::string(96, 'a') + ".exe", std::string(96, 'a') + ".exe", true},
                        Case{std::string(97, 'a') + ".exe", std::nullopt, false}, Case{"my game.exe", std::nullopt, false},
                        Case{"\xE2\x84\xAA" "ing.exe", "king.exe", false},  // KELVIN SIGN lower-cases to k
                        Case{"\xC3\x89lan.exe", std::nullopt, false}, Case{"Game.exe", "game.exe", false},
                        Case{"\xE3\x80\x80" "x_y-z.1.exe", "x_y-z.1.exe", false}}) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(normalize_game_name(c.given), c.saved);
    Profiles copy;
    // The mode is valid, so a refusal can only come from the name, which is used here exactly as
    // given.
    copy.entries[c.given] = mode(1920, 1080, 60);
    auto checked = validate_profiles(copy);
    EXPECT_EQ(checked.ok(), c.copy_accepts);
    if (!checked) {
      EXPECT_EQ(checked.error(), "Некорректное имя процесса в профиле ScreenFit");
    }
  }
}

TEST(ScreenFitProfiles, CloudCheck) {
  Profiles many;
  for (int i = 0; i < 33; ++i) many.entries["game" + std::to_string(i) + ".exe"] = mode(1920, 1080, 60);
  EXPECT_EQ(validate_profiles(many).error(), "Не более 32 профилей ScreenFit");
  // With one entry gone the table holds 32, the largest number allowed.
  many.entries.erase(many.entries.begin());
  EXPECT_TRUE(validate_profiles(many));
  many.entries.begin()->second.hz = 1001;
  EXPECT_EQ(validate_profiles(many).error(), "Некорректный режим монитора");
  // The first failing entry in name order decides.
  Profiles both;
  both.entries["a.exe"] = mode(1920, 1080, 1001);
  // B (0x42) sorts before a (0x61), so the upper-case name is met first and its error hides the
  // bad rate of a.exe.
  both.entries["B.exe"] = mode(1920, 1080, 60);
  EXPECT_EQ(validate_profiles(both).error(), "Некорректное имя процесса в профиле ScreenFit");
  EXPECT_TRUE(validate_profiles(Profiles{}));
}

// The variable is set before a test body runs and removed afterwards, so later tests in the same
// process do not pick up this folder.
struct ProfileFile : ::testing::Test {
  ProfileFile() {
    std::filesystem::create_directories(folder);
    ::setenv("PYLARIX_DATA_DIR", folder.c_str(), 1);
  }
  ~ProfileFile() override { ::unsetenv("PYLARIX_DATA_DIR"); }
  void write(const std::string& text) { std::ofstream(folder / "screenfit.json", std::ios::binary) << text; }
  // Must stay above folder, which is initialised from it; members are initialised in the order
  // they are declared.
  platform::host::TestState state;
  std::filesystem::path folder = state.folder() / "data";
};

TEST_F(ProfileFile, WholeFileIsDroppedForOneBadEntry) {
  const std::string entry = R"({"device":"\\\\.\\DISPLAY1","width":1280,"height":720,"hz":60,"scaling":0})";
  std::string many = R"({"entries":{)";
  // The entries g0.exe to g32.exe are all valid by themselves, so the number alone makes the file
  // fail.
  for (int i = 0; i < 33; ++i) many += (i ? "," : "") + std::string("\"g") + std::to_string(i) + ".exe\":" + entry;
  many += "}}";
  struct Case {
    const char* what;
    std::string text;
    std::size_t loaded;  // 99: nothing loads
  };
  // Loading checks the number of entries and their modes but not the names: CS2.EXE loads here,
  // although validate_profiles refuses upper case. One bad mode drops the good entry next to it as
  // well.
  for (const Case& c : {Case{"one good", R"({"entries":{"cs2.exe":)" + entry + "}}", 1},
                        Case{"a hand-edited name loads as it is", R"({"entries":{"CS2.EXE":)" + entry + "}}", 1},
                        Case{"thirty-three entries", many, 99},
                        Case{"one refresh rate of 1001",
                             R"({"entries":{"a.exe":)" + entry + R"(,"b.exe":{"device":"x","width":1280,"height":720,"hz":1001,"scaling":0}}})", 99},
                        Case{"trailing text", R"({"entries":{}} x)", 99}, Case{"not UTF-8", "{\"entries\":{\"\xff.exe\":" + entry + "}}", 99},
                        Case{"array form", R"([{"cs2.exe":["\\\\.\\DISPLAY1",1280,720,60,0]}])", 1}}) {
    SCOPED_TRACE(c.what);
    // Opening the file for writing empties it, so each case replaces the text of the one before.
    write(c.text);
    const std::optional<Profiles> loaded = load_profiles_file();
    if (c.loaded == 99) {
      EXPECT_FALSE(loaded);
    } else {
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->entries.size(), c.loaded);
    }
  }
  std::filesystem::remove(folder / "screenfit.json");
  // A missing file gives nothing, the same answer as a damaged one, so the caller cannot tell them
  // apart from the result.
  EXPECT_FALSE(load_profiles_file());
}

}  // namespace
}  // namespace screenfit
