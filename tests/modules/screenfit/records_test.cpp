// ScreenFit's records: display modes, the profile table, the replies and the order of the modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/record_testing.h"
#include "modules/screenfit/records.h"

namespace screenfit {
namespace {

using namespace record_testing;

// Feeds JSON text to the ScreenFit record readers and compares the records, the written text and
// the exact error messages. Config is the building block: Profiles maps game names to it, and the
// status reply carries those profiles. The readers take an object or an array in field order,
// while the writers produce objects in a fixed member order. The last test covers the sorting of
// display modes, which needs no JSON.
TEST(ScreenFitConfig, ReadingAndWriting) {
  // In the C++ literal the device is \\.\DISPLAY1; in the raw JSON strings below each backslash is
  // doubled once more by JSON itself.
  const Config mode{"\\\\.\\DISPLAY1", 1920, 1080, 144, 1};
  // The page's own member order.
  EXPECT_EQ(read_both<Config>(R"({"width":1920,"height":1080,"hz":144,"device":"\\\\.\\DISPLAY1","scaling":1,"x":[]})"), mode);
  // In array form the position decides, so the order of the record's fields is part of the format.
  EXPECT_EQ(read_both<Config>(R"(["\\\\.\\DISPLAY1",1920,1080,144,1])"), mode);
  EXPECT_EQ(serialize_config(mode), R"({"device":"\\\\.\\DISPLAY1","width":1920,"height":1080,"hz":144,"scaling":1})");
  EXPECT_EQ(*deserialize_config(serialize_config(mode)), mode);
  // Ranges are the module's: a width of 320 reads.
  EXPECT_EQ(read_value<Config>(R"({"device":"x","width":320,"height":1080,"hz":144,"scaling":0})").width, 320u);

  // Too many and too few elements give different messages: six are refused as surplus, four by
  // naming the expected five. 1920.0 is refused although it is a whole number, since a decimal
  // point makes it floating point.
  expect_value_errors<Config>({
      {R"({"device":"x","width":1920,"height":1080,"hz":144})", "missing field `scaling`"},
      {R"({"device":"x","width":1920.0,"height":1080,"hz":144,"scaling":0})", "invalid type: floating point `1920.0`, expected u32"},
      {R"({"device":"x","width":-1,"height":1080,"hz":144,"scaling":0})", "invalid value: integer `-1`, expected u32"},
      {R"({"device":"x","width":4294967296,"height":1080,"hz":144,"scaling":0})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"(["x",1920,1080,144,0,0])", "invalid length 6, expected fewer elements in array"},
      {R"(["x",1920,1080,144])", "invalid length 4, expected struct Config with 5 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct Config"},
  });
  // Column 22 is the closing quote of the second "device". The repeat is reported there, before
  // its value is read and before the missing fields matter.
  expect_text_errors<Config>({
      {R"({"device":"x","device":"y"})", "duplicate field `device` at line 1 column 22"},
  });
}

TEST(ScreenFitProfiles, MapInKeyOrder) {
  const std::string text =
      R"({"entries":{"valorant-win64-shipping.exe":{"device":"A","width":2560,"height":1440,"hz":240,"scaling":0},)"
      R"("cs2.exe":["B",1280,960,144,1],"cs2.exe":["C",1024,768,60,2]}})";
  // A repeated game name is not an error, unlike a repeated field: the later entry replaces the
  // earlier, so cs2.exe ends up with device C and two entries remain.
  Profiles profiles = read_text<Profiles>(text);
  ASSERT_EQ(profiles.entries.size(), 2u);
  EXPECT_EQ(profiles.entries.at("cs2.exe").device, "C");
  // The text is sorted by name and the array form is written back as an object, so the output
  // differs from the input although nothing is lost.
  EXPECT_EQ(serialize_profiles(profiles),
            R"({"entries":{"cs2.exe":{"device":"C","width":1024,"height":768,"hz":60,"scaling":2},)"
            R"("valorant-win64-shipping.exe":{"device":"A","width":2560,"height":1440,"hz":240,"scaling":0}}})");
  // Byte order: a prefix first, upper case before lower case.
  Profiles order;
  // The names go in unsorted. By byte value B (0x42) comes before _ (0x5F) and a (0x61), and the
  // dot in a.exe comes before the b in ab.exe.
  for (const char* name : {"ab.exe", "a.exe", "a.exe.exe", "B.exe", "_.exe"}) order.entries[name] = {};
  std::string written = serialize_profiles(order);
  std::vector<size_t> at;
  // The quotes belong to the search: without the closing one, a.exe would also be found inside
  // a.exe.exe.
  for (const char* name : {"\"B.exe\"", "\"_.exe\"", "\"a.exe\"", "\"a.exe.exe\"", "\"ab.exe\""}) at.push_back(written.find(name));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << written;

  Profiles empty = read_text<Profiles>(R"({"entries":{}})");
  EXPECT_TRUE(empty.entries.empty());
  EXPECT_EQ(serialize_profiles(empty), R"({"entries":{}})");
  // This is the array form of Profiles: one element, which is the empty map itself.
  EXPECT_TRUE(read_text<Profiles>("[{}]").entries.empty());
  // The columns tell how far reading got. 36 is the brace that closes the incomplete entry, and 11
  // is the colon before the array that is refused.
  expect_text_errors<Profiles>({
      {"{}", "missing field `entries` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct Profiles with 1 element at line 1 column 2"},
      {R"({"entries":{"cs2.exe":{"device":"x"}}})", "missing field `width` at line 1 column 36"},
      {R"({"entries":[]})", "invalid type: sequence, expected a map at line 1 column 11"},
  });
  // More than 32 entries read; the module decides what to do with them.
  Profiles many;
  for (int i = 0; i < 33; ++i) many.entries["game" + std::to_string(i) + ".exe"] = {"d", 1920, 1080, 60, 0};
  EXPECT_EQ(deserialize_profiles(serialize_profiles(many))->entries.size(), 33u);
}

TEST(ScreenFitReplies, StatusMonitorAndMode) {
  // The values are given by position, so a new field in the middle of ScreenFitStatus would shift
  // them. The Cyrillic message must come out as plain UTF-8, not as escapes.
  ScreenFitStatus status{true, false, 17, true, {}, "Подтвердите режим"};
  status.profiles.entries["cs2.exe"] = {"D", 1280, 960, 144, 1};
  EXPECT_EQ(serialize_status(status),
            R"({"active":true,"confirmed":false,"secondsLeft":17,"auto":true,)"
            R"("profiles":{"entries":{"cs2.exe":{"device":"D","width":1280,"height":960,"hz":144,"scaling":1}}},)"
            R"("message":"Подтвердите режим"})");
  EXPECT_EQ(serialize_monitor(MonitorInfo{"\\\\.\\DISPLAY2", "Generic Adapter", 3840, 2160, 120}),
            R"({"device":"\\\\.\\DISPLAY2","name":"Generic Adapter","width":3840,"height":2160,"hz":120})");
  EXPECT_EQ(serialize_display_mode(DisplayMode{1920, 1080, 60}), R"({"width":1920,"height":1080,"hz":60})");
}

TEST(DisplayModeOrder, WidthHeightThenRate) {
  std::vector<DisplayMode> modes = {{2560, 1440, 60}, {1920, 1080, 144}, {1920, 1080, 60}};
  sort_display_modes(modes);
  EXPECT_EQ(modes, (std::vector<DisplayMode>{{1920, 1080, 60}, {1920, 1080, 144}, {2560, 1440, 60}}));
  // Unsigned: the largest value sorts last; height decides before rate.
  modes = {{4294967295u, 480, 30}, {640, 4294967295u, 30}, {640, 480, 1000}, {640, 720, 30}};
  sort_display_modes(modes);
  // Read as a signed number, 4294967295 would be -1 and sort first. 640x480 at 1000 Hz stays ahead
  // of 640x720 at 30 Hz because the rate counts only when both sizes are equal.
  EXPECT_EQ(modes, (std::vector<DisplayMode>{{640, 480, 1000}, {640, 720, 30}, {640, 4294967295u, 30}, {4294967295u, 480, 30}}));
  // Equal modes must not come before each other; std::sort requires such a strict order.
  EXPECT_FALSE(mode_before({800, 600, 60}, {800, 600, 60}));
}

}  // namespace
}  // namespace screenfit
