// Records of the Vision filter and the night schedule.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <string>

#include "modules/night/records.h"
#include "records/read.h"

namespace {

using night::VisionSettings;
using records_test::ErrorCase;
using records_test::parse;

// Covers the filter settings, the filter result, the schedule settings and the night status. The
// filter settings require all six numbers, whereas the schedule settings fill gaps from defaults.
// Schedule settings can be read from a parsed value or directly from text, and the two routes word
// their errors differently: only the text route adds a line and column. The three error helpers
// return "(read)" on success, so an input that is wrongly accepted fails its comparison.
std::string vision_error(const std::string& text) {
  auto r = night::vision_settings_from_value(parse(text));
  return r.ok() ? "(read)" : r.error();
}

// Goes through a parsed value, so the text must be valid JSON and the reported error carries no
// position.
std::string night_value_error(const std::string& text) {
  auto r = night::settings_from_value(parse(text));
  return r.ok() ? "(read)" : r.error();
}

// Reads the text directly, without `parse`, so syntax errors such as empty input can be tested
// here as well.
std::string night_text_error(const std::string& text) {
  auto r = night::deserialize_settings(text);
  return r.ok() ? "(read)" : r.error();
}

TEST(VisionSettingsRecord, ReadsSixRequiredNumbers) {
  auto object = night::vision_settings_from_value(
      parse(R"({"temperature":-100,"hue":180,"saturation":0,"gamma":0.5,"contrast":150,"brightness":200,"x":1})"));
  ASSERT_TRUE(object.ok()) << object.error();
  // Ranges are not the reader's business: brightness 200 reads unchanged.
  EXPECT_EQ(*object, (VisionSettings{200, 150, 0.5f, 0, 180, -100}));

  auto array = night::vision_settings_from_value(parse("[100,100,1,100,0,0]"));
  ASSERT_TRUE(array.ok()) << array.error();
  // The array spells out the default values, so this also fixes what a default-constructed filter
  // holds.
  EXPECT_EQ(*array, VisionSettings{});

  auto huge = night::vision_settings_from_value(parse("[1e39,100,1,100,0,0]"));
  ASSERT_TRUE(huge.ok());
  // 1e39 is beyond the largest float, about 3.4e38, so it narrows to positive infinity instead of
  // being refused.
  EXPECT_TRUE(std::isinf(huge->brightness) && huge->brightness > 0);

  // No member has a default here: five values stop at index 5 and an empty array at index 0. Null
  // is a type error because the numbers are not optional.
  for (const ErrorCase& c : std::vector<ErrorCase>{
           {R"({"contrast":100,"gamma":1,"saturation":100,"hue":0,"temperature":0})", "missing field `brightness`"},
           {R"({"brightness":100,"contrast":100,"gamma":1,"saturation":100,"hue":0})", "missing field `temperature`"},
           {"[100,100,1,100,0]", "invalid length 5, expected struct VisionSettings with 6 elements"},
           {"[100,100,1,100,0,0,0]", "invalid length 7, expected fewer elements in array"},
           {"[]", "invalid length 0, expected struct VisionSettings with 6 elements"},
           // Key order decides which fault is reported: contrast before hue.
           {R"({"hue":"x","contrast":true})", "invalid type: boolean `true`, expected f32"},
           {R"({"gamma":null})", "invalid type: null, expected f32"},
           {"7", "invalid type: integer `7`, expected struct VisionSettings"},
       })
    EXPECT_EQ(vision_error(c.input), c.error) << c.input;

  // When the settings arrive as a command argument, the reader's message is kept and prefixed with
  // the argument and command names.
  EXPECT_EQ(json::argument<VisionSettings>(parse(R"({"settings":{}})"), "apply_display_filter", "settings").error(),
            "invalid args `settings` for command `apply_display_filter`: missing field `brightness`");
}

TEST(FilterResultRecord, WritesBothFlagsInOrder) {
  // The two calls use opposite flags, so swapped arguments or keys would show up.
  EXPECT_EQ(night::serialize_filter_result(true, false), R"({"colorEffect":true,"gammaRamp":false})");
  EXPECT_EQ(night::serialize_filter_result(false, true), R"({"colorEffect":false,"gammaRamp":true})");
}

TEST(NightSettings, DefaultsWrittenCompact) {
  const std::string defaults = R"({"enabled":false,"start":1320,"end":420,"strength":35.0,"ramp":20})";
  EXPECT_EQ(night::serialize_settings(night::Settings{}), defaults);
  // Both routes must agree on the defaults for an empty object, an empty array and an object
  // holding nothing but an unknown key.
  for (const char* text : {"{}", "[]", "{\"other\":[1,{}]}"}) {
    auto from_text = night::deserialize_settings(text);
    auto from_value = night::settings_from_value(parse(text));
    // This must be an ASSERT, since the lines below dereference both results.
    ASSERT_TRUE(from_text.ok() && from_value.ok()) << text;
    EXPECT_EQ(night::serialize_settings(*from_text), defaults) << text;
    EXPECT_EQ(*from_value, night::Settings{}) << text;
  }
}

TEST(NightSettings, ShortArrayAndEveryField) {
  auto two = night::settings_from_value(parse("[true,60]"));
  ASSERT_TRUE(two.ok());
  // The values given fill the first two members in declaration order; end 420, strength 35 and
  // ramp 20 come from the defaults.
  EXPECT_EQ(*two, (night::Settings{true, 60, 420, 35, 20}));

  const night::Settings changed{true, 1, 2, 3.5f, 4};
  EXPECT_EQ(night::serialize_settings(changed), R"({"enabled":true,"start":1,"end":2,"strength":3.5,"ramp":4})");
  EXPECT_EQ(*night::deserialize_settings(night::serialize_settings(changed)), changed);
  EXPECT_EQ(*night::deserialize_settings("[true,1,2,3.5,4]"), changed);
  // The keys stand in reverse order to show that members are matched by name in the object form.
  EXPECT_EQ(*night::settings_from_value(parse(R"({"ramp":4,"strength":3.5,"end":2,"start":1,"enabled":true})")), changed);
  // Out of the schedule's range but a valid u16: the reader takes it.
  EXPECT_EQ(night::settings_from_value(parse(R"({"start":2000})"))->start, 2000);
}

TEST(NightSettings, ReadingErrors) {
  // A number written with a fraction or exponent counts as floating point even when whole, so
  // `5e0` is refused for `ramp` and shown as `5.0`. 70000 is an integer but exceeds the u16 limit
  // of 65535, so it is an invalid value, not an invalid type.
  for (const ErrorCase& c : std::vector<ErrorCase>{
           {R"({"start":1320.5})", "invalid type: floating point `1320.5`, expected u16"},
           {R"({"start":-1})", "invalid value: integer `-1`, expected u16"},
           {R"({"start":70000})", "invalid value: integer `70000`, expected u16"},
           {R"({"ramp":5e0})", "invalid type: floating point `5.0`, expected u16"},
           {R"({"enabled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
           {"[false,1,2,3,4,5]", "invalid length 6, expected fewer elements in array"},
           // Key order decides which fault is reported: end before start.
           {R"({"start":true,"end":-2})", "invalid value: integer `-2`, expected u16"},
           {R"("22:00")", "invalid type: string \"22:00\", expected struct Settings"},
       })
    EXPECT_EQ(night_value_error(c.input), c.error) << c.input;

  for (const ErrorCase& c : std::vector<ErrorCase>{
           {"[false,1,2,3,4,5]", "trailing characters at line 1 column 16"},
           {R"({"start":1,"start":2})", "duplicate field `start` at line 1 column 18"},
           {"{} {}", "trailing characters at line 1 column 4"},
           {"", "EOF while parsing a value at line 1 column 0"},
           {"{\n  \"end\": 1.5\n}", "invalid type: floating point `1.5`, expected u16 at line 2 column 12"},
       })
    EXPECT_EQ(night_text_error(c.input), c.error) << c.input;
}

TEST(NightSettings, NonFiniteStrengthWrittenAsNullDoesNotReadBack) {
  night::Settings s;
  s.strength = std::numeric_limits<float>::quiet_NaN();
  const std::string text = night::serialize_settings(s);
  EXPECT_EQ(text, R"({"enabled":false,"start":1320,"end":420,"strength":null,"ramp":20})");
  // Column 55 is the last letter of `null`, so this number depends on the exact default text
  // written before it.
  EXPECT_EQ(night_text_error(text), "invalid type: null, expected f32 at line 1 column 55");
  EXPECT_EQ(night_value_error(text), "invalid type: null, expected f32");
}

TEST(NightStatusRecord, SettingsNestedFirst) {
  night::NightStatus status;
  status.settings.enabled = true;
  status.active = true;
  status.paused = false;
  // The newline is written as the two characters `\n`, while the Cyrillic letters and quotation
  // marks stay as plain UTF-8.
  status.message = "Ночной режим «активен»\n";
  EXPECT_EQ(night::serialize_status(status),
            R"({"settings":{"enabled":true,"start":1320,"end":420,"strength":35.0,"ramp":20},)"
            R"("active":true,"paused":false,"message":"Ночной режим «активен»\n"})");
}

}  // namespace
