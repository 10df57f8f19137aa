// The zoom settings check, in its order with its texts, and the engine parameters it builds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "modules/visual_capture/settings.h"

namespace visual_capture {
namespace {

// A comparison with NaN is false, so a range check written as "below the minimum or above the
// maximum" would let it through. The cases that use this value demand a refusal.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The answers are compared whole, so these texts must match the checked ones to the letter.
const std::string kRange = "Параметры Zoom и фильтров вне допустимого диапазона";
const std::string kMode = "Выберите вид увеличения";
const std::string kAnchor = "Выберите область увеличения";
const std::string kTrigger = "Выберите режим кнопки Zoom";
const std::string kLens = "Параметры линзы и цвета вне диапазона";
const std::string kBorder = "Цвет рамки должен быть #RRGGBB";
const std::string kSameKeys = "Для Zoom, ступеней и сравнения нужны разные основные кнопки";
const std::string kSteps = "Нужны 1–5 ступеней Zoom от 1 до 5×";
// This text and the two after it are the ones hotkey_test.cpp expects from validate_hotkey. The
// settings check gives them back unchanged, whichever of the three keys is at fault.
const std::string kNoMainKey = "Выберите клавишу Zoom";
const std::string kUnknownKey = "Неизвестная клавиша Zoom";
const std::string kEmergency = "Ctrl+Shift+X оставлена для аварийного скрытия";
const std::string kLutIncomplete = "LUT: нужен куб 2–33 с полным набором RGB";
const std::string kLutDomain = "LUT: некорректный DOMAIN";

color_lut::Lut identity_lut() {
  color_lut::Lut lut;
  lut.title = "identity";
  lut.size = 2;
  // Red runs fastest, then green, then blue: an entry's index is r + 2g + 4b. Entry 1 is therefore
  // (1, 0, 0) and entry 7 is (1, 1, 1).
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) lut.values.push_back({float(r), float(g), float(b)});
  return lut;
}

// The answer's text, or "" for an accepted record.
std::string verdict(const Config& config) {
  auto result = validate_zoom_settings(config);
  return result ? "" : result.error();
}

// Starts from a fresh default record on each call, so a change made for one case can't leak into
// the next.
Config with(const std::function<void(Config&)>& change) {
  Config c = default_config();
  change(c);
  return c;
}

struct Case {
  const char* what;
  std::function<void(Config&)> change;
  std::string answer;  // "" accepted
};

// The failures aren't fatal, so the remaining cases still run, and `what` names the one that went
// wrong.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(verdict(with(c.change)), c.answer) << c.what;
}

// Values on a bound pass and values just past it fail: scale 5 is accepted and 5.01 refused. Two
// texts share the ranges. The arrow speed, border, dimming, feather, white and glow fields answer
// kLens, and the other fields tried here answer kRange.
TEST(ZoomValidation, BoundsAreClosedAndNotANumberFailsEveryRange) {
  check({
      {"defaults", [](Config&) {}, ""},
      {"scale 5", [](Config& c) { c.scale = 5; }, ""},
      {"scale 5.01", [](Config& c) { c.scale = 5.01f; }, kRange},
      {"scale 1", [](Config& c) { c.scale = 1; }, ""},
      {"scale 0.99", [](Config& c) { c.scale = 0.99f; }, kRange},
      {"width 15", [](Config& c) { c.width = 15; }, ""},
      {"width 14.99", [](Config& c) { c.width = 14.99f; }, kRange},
      {"height 100.01", [](Config& c) { c.height = 100.01f; }, kRange},
      {"x 0", [](Config& c) { c.x = 0; }, ""},
      {"x -0.5", [](Config& c) { c.x = -0.5f; }, kRange},
      {"y 100", [](Config& c) { c.y = 100; }, ""},
      {"x NaN", [](Config& c) { c.x = kNaN; }, kRange},
      {"duration inf", [](Config& c) { c.duration = kInf; }, kRange},
      {"releaseDuration 501", [](Config& c) { c.release_duration = 501; }, kRange},
      {"haloGuard 101", [](Config& c) { c.halo_guard = 101; }, kRange},
      {"shadowTemperature -100", [](Config& c) { c.shadow_temperature = -100; }, ""},
      {"highlightTemperature -101", [](Config& c) { c.highlight_temperature = -101; }, kRange},
      {"lutStrength NaN", [](Config& c) { c.lut_strength = kNaN; }, kRange},
      {"wheelStep 0.1", [](Config& c) { c.wheel_step = 0.1f; }, ""},
      {"wheelStep 0.09", [](Config& c) { c.wheel_step = 0.09f; }, kRange},
      {"arrowSpeed 0.1", [](Config& c) { c.arrow_speed = 0.1f; }, ""},
      {"arrowSpeed 4.01", [](Config& c) { c.arrow_speed = 4.01f; }, kLens},
      {"borderWidth 12", [](Config& c) { c.border_width = 12; }, ""},
      {"borderWidth -1", [](Config& c) { c.border_width = -1; }, kLens},
      {"outsideDim 86", [](Config& c) { c.outside_dim = 86; }, kLens},
      {"feather NaN", [](Config& c) { c.feather = kNaN; }, kLens},
      {"whiteLimit 50", [](Config& c) { c.white_limit = 50; }, ""},
      {"whiteLimit 49", [](Config& c) { c.white_limit = 49; }, kLens},
      {"whiteBalance -100", [](Config& c) { c.white_balance = -100; }, ""},
      {"edgeGlow 100.5", [](Config& c) { c.edge_glow = 100.5f; }, kLens},
  });
}

// All cases but the last break two steps at once, and the answer shows which step ran first.
// Together they fix the order: ranges, mode, anchor, trigger, lens ranges, colour, keys, distinct
// keys, steps, table. Swapping two neighbouring steps changes an answer here.
TEST(ZoomValidation, TheFirstFailingStepAnswers) {
  check({
      {"range before mode", [](Config& c) { c.scale = 9; c.mode = "circle"; }, kRange},
      {"mode before anchor", [](Config& c) { c.mode = "circle"; c.anchor = "left"; }, kMode},
      {"anchor before trigger", [](Config& c) { c.anchor = "left"; c.trigger = "press"; }, kAnchor},
      {"trigger before lens ranges", [](Config& c) { c.trigger = "press"; c.white_limit = 49; }, kTrigger},
      {"lens ranges before colour", [](Config& c) { c.white_limit = 49; c.border_color = "red"; }, kLens},
      {"colour before keys", [](Config& c) { c.border_color = "red"; c.hotkey = ""; }, kBorder},
      {"keys before distinctness", [](Config& c) { c.compare_hotkey = "Tab"; c.cycle_hotkey = "F8"; },
       "Используйте букву, цифру, F1–F24, Space, Mouse4 или Mouse5"},
      {"distinctness before steps", [](Config& c) { c.cycle_hotkey = "F8"; c.zoom_steps = {}; }, kSameKeys},
      {"steps before the table", [](Config& c) { c.zoom_steps = {}; c.lut = color_lut::Lut{}; }, kSteps},
      {"the table last", [](Config& c) { c.lut = color_lut::Lut{}; }, kLutIncomplete},
  });
}

// The words are matched byte for byte, with no trimming and no folding of case, unlike the key
// texts, which allow both.
TEST(ZoomValidation, WordsAreExact) {
  check({
      {"fullscreen", [](Config& c) { c.mode = "fullscreen"; }, ""},
      {"rectangle", [](Config& c) { c.mode = "rectangle"; }, ""},
      {"Ellipse", [](Config& c) { c.mode = "Ellipse"; }, kMode},
      {"leading space", [](Config& c) { c.mode = " ellipse"; }, kMode},
      {"empty mode", [](Config& c) { c.mode = ""; }, kMode},
      {"crosshair", [](Config& c) { c.anchor = "crosshair"; }, ""},
      {"CENTER", [](Config& c) { c.anchor = "CENTER"; }, kAnchor},
      {"toggle", [](Config& c) { c.trigger = "toggle"; }, ""},
      {"hold with trailing space", [](Config& c) { c.trigger = "hold "; }, kTrigger},
  });
}

// The form is # and six hex digits of either case, seven bytes in all. The last case has a
// two-byte Cyrillic letter: 1 + 2 + 4 = 7 bytes, so its length is right and only the check of the
// digits refuses it. The plus sign matters because number parsers often accept one.
TEST(ZoomValidation, BorderColourForms) {
  check({
      {"upper case", [](Config& c) { c.border_color = "#F06469"; }, ""},
      {"#ABCDEF", [](Config& c) { c.border_color = "#ABCDEF"; }, ""},
      {"six bytes", [](Config& c) { c.border_color = "#f0646"; }, kBorder},
      {"eight bytes", [](Config& c) { c.border_color = "#f064690"; }, kBorder},
      {"# at the end", [](Config& c) { c.border_color = "f06469#"; }, kBorder},
      {"a letter beyond f", [](Config& c) { c.border_color = "#g06469"; }, kBorder},
      {"sign inside", [](Config& c) { c.border_color = "#+06469"; }, kBorder},
      {"seven bytes, multibyte digit", [](Config& c) { c.border_color = "#ф0646"; }, kBorder},
  });
}

// The keys are read in the order zoom, compare, cycle, and the first bad one answers. Only then
// are the virtual keys compared, without their modifiers: F8 and Ctrl+F8 are both 0x77 and clash.
// Switching zoom off lifts neither rule.
TEST(ZoomValidation, KeysAreParsedInOrderAndMustDifferInTheirMainKey) {
  check({
      {"the defaults F8, F10, F9", [](Config&) {}, ""},
      {"zoom key first", [](Config& c) { c.hotkey = "Ctrl+Shift"; c.compare_hotkey = "F0"; }, kNoMainKey},
      {"then compare", [](Config& c) { c.compare_hotkey = "F0"; c.cycle_hotkey = "Ctrl+Shift+X"; }, kUnknownKey},
      {"then cycle", [](Config& c) { c.cycle_hotkey = "shift+ctrl+x"; }, kEmergency},
      {"F8 and Ctrl+F8", [](Config& c) { c.cycle_hotkey = "Ctrl+F8"; }, kSameKeys},
      {"compare equals cycle", [](Config& c) { c.compare_hotkey = "Alt+F9"; }, kSameKeys},
      {"zoom equals compare", [](Config& c) { c.hotkey = "f10"; }, kSameKeys},
      {"distinct with modifiers", [](Config& c) { c.hotkey = "Ctrl+Alt+Q"; c.cycle_hotkey = "Mouse5"; }, ""},
      {"zoom off still needs three keys", [](Config& c) { c.zoom = false; c.cycle_hotkey = ""; },
       "Используйте букву, цифру, F1–F24, Space, Mouse4 или Mouse5"},
      {"zoom off still needs distinct keys", [](Config& c) { c.zoom = false; c.cycle_hotkey = "F10"; }, kSameKeys},
  });
}

// Between one and five steps are needed, each from 1 to 5, in any order and with repeats. The list
// of six holds only values in range, so its count alone refuses it.
TEST(ZoomValidation, StepsAndTable) {
  check({
      {"empty", [](Config& c) { c.zoom_steps = {}; }, kSteps},
      {"six", [](Config& c) { c.zoom_steps = {1, 2, 3, 4, 5, 1}; }, kSteps},
      {"five", [](Config& c) { c.zoom_steps = {1, 2, 3, 4, 5}; }, ""},
      {"0.5", [](Config& c) { c.zoom_steps = {0.5f}; }, kSteps},
      {"5.5", [](Config& c) { c.zoom_steps = {2, 5.5f}; }, kSteps},
      {"NaN", [](Config& c) { c.zoom_steps = {kNaN}; }, kSteps},
      {"unordered repeats", [](Config& c) { c.zoom_steps = {3, 1, 3}; }, ""},
      {"a sound table", [](Config& c) { c.lut = identity_lut(); }, ""},
      {"a narrow domain",
       [](Config& c) {
         // The size and the eight entries stay complete, so the answer comes from the domain check
         // and not from the one for an incomplete table.
         c.lut = identity_lut();
         c.lut->domainMax[1] = 0;
       },
       kLutDomain},
  });
}

// The words become numbers: ellipse is mode 1, center is anchor 0 and hold is trigger 0.
// Percentages become fractions, so width 40 gives 0.4, while the scale, the durations, the wheel
// step and the arrow speed pass through as they are.
TEST(ZoomParameters, TheDefaultRecord) {
  auto result = validate_zoom_settings(default_config());
  ASSERT_TRUE(result) << result.error();
  const VisualParams& p = *result;
  EXPECT_EQ(p.zoom, 0u);
  EXPECT_EQ(p.mode, 1u);
  EXPECT_EQ(p.anchor, 0u);
  EXPECT_EQ(p.trigger, 0u);
  EXPECT_EQ(p.hotkeyVk, 0x77u);
  EXPECT_EQ(p.hotkeyMods, 0u);
  EXPECT_EQ(p.compareVk, 0x79u);
  EXPECT_EQ(p.cycleVk, 0x78u);
  EXPECT_EQ(p.scale, 2.0f);
  EXPECT_EQ(p.width, 0.4f);
  EXPECT_EQ(p.height, 0.45f);
  EXPECT_EQ(p.x, 0.5f);
  EXPECT_EQ(p.y, 0.5f);
  EXPECT_EQ(p.duration, 160.0f);
  EXPECT_EQ(p.releaseDuration, 160.0f);
  EXPECT_EQ(p.haloGuard, 0.75f);
  EXPECT_EQ(p.wheelStep, 0.25f);
  EXPECT_EQ(p.arrowSpeed, 1.0f);
  EXPECT_EQ(p.whiteLimit, 1.0f);
  EXPECT_EQ(p.stepCount, 3u);
  // The record has three steps, and the two unused places are filled with 1. stepCount tells how
  // many are meant.
  const float steps[5] = {1.5f, 2, 3, 1, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p.steps[i], steps[i]) << i;
  // Without a table the size is 0 and the domain still gets its neutral bounds, 0 to 1 on each
  // channel.
  EXPECT_EQ(p.lutSize, 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p.domainMin[i], 0.0f);
    EXPECT_EQ(p.domainMax[i], 1.0f);
  }
  // The default colour #f06469 split into bytes: 0xf0 is 240, 0x64 is 100 and 0x69 is 105, each
  // divided by 255.
  EXPECT_EQ(p.borderRgb[0], 240 / 255.0f);
  EXPECT_EQ(p.borderRgb[1], 100 / 255.0f);
  EXPECT_EQ(p.borderRgb[2], 105 / 255.0f);
  EXPECT_EQ(lut_values(default_config()), nullptr);
}

// Each of the record's 37 fields is moved off its default, so a field that isn't carried over
// shows up as a wrong value at its offset.
TEST(ZoomParameters, EveryFieldAtItsOffset) {
  Config c = default_config();
  c.zoom = true;
  c.mode = "rectangle";
  c.anchor = "crosshair";
  c.trigger = "toggle";
  c.hotkey = "Ctrl+Alt+Q";
  c.scale = 3.5f;
  c.width = 15;
  c.height = 100;
  c.x = 10;
  c.y = 90;
  c.duration = 0;
  c.sharpness = 30;
  c.shadows = 40;
  c.release_duration = 500;
  c.clarity = 50;
  c.halo_guard = 60;
  c.vibrance = 70;
  c.shadow_temperature = -100;
  c.highlight_temperature = 80;
  c.highlights = 15;
  c.lut_strength = 20;
  c.lut = identity_lut();
  // The bounds differ from channel to channel, so a mix-up of channels, or of minimum and maximum,
  // is seen at offsets 140 to 160.
  c.lut->domainMin = {-0.5f, 0, 0.25f};
  c.lut->domainMax = {1, 2, 0.75f};
  c.compare_hotkey = "Shift+Mouse4";
  c.wheel_zoom = true;
  c.wheel_step = 0.5f;
  c.cycle_hotkey = "alt+space";
  c.zoom_steps = {4, 1.25f};
  c.arrow_zoom = true;
  c.arrow_speed = 2;
  c.border_color = "#00FF80";
  c.border_width = 4;
  c.outside_dim = 85;
  c.feather = 40;
  c.lens_crosshair = true;
  c.white_limit = 80;
  c.white_balance = -20;
  c.edge_glow = 25;
  auto result = validate_zoom_settings(c);
  ASSERT_TRUE(result) << result.error();
  const VisualParams p = *result;

  // The bytes as the engine reads them, by offset.
  unsigned char bytes[212];
  // 212 bytes are 53 fields of four bytes, the last at offset 208. Adding or removing a field
  // stops the build here, and the offsets below must then be gone through again.
  static_assert(sizeof(VisualParams) == sizeof bytes);
  std::memcpy(bytes, &p, sizeof bytes);
  // Copying four bytes out avoids reading the byte array through a pointer of another type, which
  // the language doesn't allow. The offset may be 208 at most.
  auto u = [&](std::size_t offset) {
    std::uint32_t v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  };
  auto f = [&](std::size_t offset) {
    float v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  };
  // zoom, mode, anchor and trigger come first, as whole numbers: on, rectangle 2, crosshair 3,
  // toggle 1.
  EXPECT_EQ(u(0), 1u);
  EXPECT_EQ(u(4), 2u);
  EXPECT_EQ(u(8), 3u);
  EXPECT_EQ(u(12), 1u);
  EXPECT_EQ(u(16), 0x51u);
  // Ctrl is 1 and Alt is 4, so Ctrl+Alt gives 5.
  EXPECT_EQ(u(20), 5u);
  EXPECT_EQ(f(24), 3.5f);
  // Compared exactly, with no tolerance. 15 divided by 100 in float rounds to the same value as
  // the literal 0.15f, but another way to scale, such as multiplying by 0.01f, may differ in the
  // last bit.
  EXPECT_EQ(f(28), 0.15f);
  EXPECT_EQ(f(32), 1.0f);
  EXPECT_EQ(f(36), 0.1f);
  EXPECT_EQ(f(40), 0.9f);
  EXPECT_EQ(f(44), 0.0f);
  EXPECT_EQ(f(48), 0.3f);
  EXPECT_EQ(f(52), 0.4f);
  EXPECT_EQ(f(56), 500.0f);
  EXPECT_EQ(f(60), 0.5f);
  EXPECT_EQ(f(64), 0.6f);
  EXPECT_EQ(f(68), 0.7f);
  // Signed percentages keep their sign: -100 becomes -1.
  EXPECT_EQ(f(72), -1.0f);
  EXPECT_EQ(f(76), 0.8f);
  EXPECT_EQ(f(80), 0.15f);
  EXPECT_EQ(f(84), 0.2f);
  // The compare key has its code here and its modifiers in the next field: Mouse4 is 0x05 and
  // Shift is 2. The cycle key at 104 and 108 is laid out the same way, with Space 0x20 and Alt 4.
  EXPECT_EQ(u(88), 0x05u);
  EXPECT_EQ(u(92), 2u);
  EXPECT_EQ(u(96), 1u);
  EXPECT_EQ(f(100), 0.5f);
  EXPECT_EQ(u(104), 0x20u);
  EXPECT_EQ(u(108), 4u);
  // Two steps were given, so the count is 2 and the three places from offset 124 on hold the
  // filler 1.
  EXPECT_EQ(u(112), 2u);
  EXPECT_EQ(f(116), 4.0f);
  EXPECT_EQ(f(120), 1.25f);
  EXPECT_EQ(f(124), 1.0f);
  EXPECT_EQ(f(128), 1.0f);
  EXPECT_EQ(f(132), 1.0f);
  EXPECT_EQ(u(136), 2u);
  EXPECT_EQ(f(140), -0.5f);
  EXPECT_EQ(f(144), 0.0f);
  EXPECT_EQ(f(148), 0.25f);
  EXPECT_EQ(f(152), 1.0f);
  EXPECT_EQ(f(156), 2.0f);
  EXPECT_EQ(f(160), 0.75f);
  EXPECT_EQ(u(164), 1u);
  EXPECT_EQ(f(168), 2.0f);
  // #00FF80 as three fractions of 255: 0, 1 and 128 / 255.
  EXPECT_EQ(f(172), 0.0f);
  EXPECT_EQ(f(176), 1.0f);
  EXPECT_EQ(f(180), 128 / 255.0f);
  // The border width and the feather keep their own units, 4 and 40, while the dimming between
  // them is a percentage and turns from 85 into 0.85.
  EXPECT_EQ(f(184), 4.0f);
  EXPECT_EQ(f(188), 0.85f);
  EXPECT_EQ(f(192), 40.0f);
  EXPECT_EQ(u(196), 1u);
  EXPECT_EQ(f(200), 0.8f);
  EXPECT_EQ(f(204), -0.2f);
  EXPECT_EQ(f(208), 0.25f);

  // The table's values go beside the parameters, in the table's order.
  const float* values = lut_values(c);
  ASSERT_NE(values, nullptr);
  // The values lie flat, three floats to an entry, so entry n starts at 3n. Index 3 is the red of
  // entry 1 and index 23 the blue of entry 7. If blue ran fastest, entry 1 would be (0, 0, 1) and
  // index 3 would hold 0.
  EXPECT_EQ(values[3], 1.0f) << "second entry, red";
  EXPECT_EQ(values[23], 1.0f) << "last entry, blue";
  EXPECT_EQ(values[4], 0.0f);
}

TEST(ZoomEffects, WhatCountsAsAPictureEffect) {
  color_lut::Lut lut = identity_lut();
  // A value counts once it leaves its neutral point, in either direction, and NaN counts too. The
  // neutral point is 0 for most of these fields but 100 for the white limit, so 99 is an effect.
  const std::vector<std::pair<const char*, std::function<void(Config&)>>> effects = {
      {"sharpness", [](Config& c) { c.sharpness = 1; }},
      {"shadows", [](Config& c) { c.shadows = 1; }},
      {"clarity", [](Config& c) { c.clarity = 1; }},
      {"vibrance", [](Config& c) { c.vibrance = 1; }},
      {"highlights", [](Config& c) { c.highlights = 1; }},
      {"edgeGlow", [](Config& c) { c.edge_glow = 1; }},
      {"shadowTemperature", [](Config& c) { c.shadow_temperature = -1; }},
      {"highlightTemperature", [](Config& c) { c.highlight_temperature = 1; }},
      {"whiteBalance", [](Config& c) { c.white_balance = -5; }},
      {"whiteBalance NaN", [](Config& c) { c.white_balance = kNaN; }},
      {"whiteLimit 99", [](Config& c) { c.white_limit = 99; }},
      {"a table with strength", [&lut](Config& c) { c.lut = lut; c.lut_strength = 1; }},
  };
  for (const auto& [what, change] : effects) EXPECT_TRUE(config_has_effect(with(change))) << what;

  // A table and its strength count only together, so each alone is listed here. The halo guard,
  // the geometry and the lens decoration don't make an effect by themselves.
  const std::vector<std::pair<const char*, std::function<void(Config&)>>> none = {
      {"defaults", [](Config&) {}},
      {"haloGuard and geometry", [](Config& c) { c.halo_guard = 0; c.scale = 5; c.border_width = 12; c.outside_dim = 80; }},
      {"a table without strength", [&lut](Config& c) { c.lut = lut; }},
      {"strength without a table", [](Config& c) { c.lut_strength = 50; }},
  };
  for (const auto& [what, change] : none) EXPECT_FALSE(config_has_effect(with(change))) << what;
}

TEST(ZoomKeys, TheKeysARecordOccupies) {
  using Keys = std::vector<std::uint32_t>;
  EXPECT_EQ(zoom_hotkeys(default_config()), Keys{}) << "zoom off, no effect: no keys";
  // The order is zoom, compare, cycle: F8, F10 and F9 by default. The codes come without
  // modifiers.
  EXPECT_EQ(zoom_hotkeys(with([](Config& c) { c.zoom = true; })), (Keys{0x77, 0x79, 0x78}));
  EXPECT_EQ(zoom_hotkeys(with([](Config& c) { c.sharpness = 10; })), Keys{0x79}) << "effects only: compare";
  // Three keys would be expected with zoom on, but "Tab" is refused by the parser and drops out
  // without an error. Ctrl+F7 leaves only its main key, 0x76, followed by the default cycle key F9
  // as 0x78.
  EXPECT_EQ(zoom_hotkeys(with([](Config& c) {
              c.zoom = true;
              c.compare_hotkey = "Tab";
              c.hotkey = "Ctrl+F7";
            })),
            (Keys{0x76, 0x78}))
      << "a text that does not parse is left out";
}

}  // namespace
}  // namespace visual_capture
