// The metrics settings record: default record, both readers, both writers, the overlay list.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <string>

#include "records/read.h"
#include "modules/system_metrics/records.h"

namespace {

using records_test::ErrorCase;
using records_test::from_text;
using records_test::from_value;
using records_test::text_error;
using records_test::value_error;
using system_metrics::Field;
using system_metrics::Settings;

// Holds the metrics settings to exact text in compact and indented form, and to the same result
// from the text reader and the value reader. The default record and `all_changed`, which moves
// every field off its default, are the two reference records. The text reader meets faults in the
// order they are written and adds a line and column, while the value reader goes by key order and
// gives no position. A field added to the settings has to be added to the constants, the array
// form and `all_changed` together.
const std::string default_compact =
    R"({"intervalMs":1000,"pingHost":"1.1.1.1","perCore":false,"overlay":["frames","cpu","gpu","ram","ping"],)"
    R"("corner":"top-left","backgroundOpacity":86.0,"font":"Segoe UI","fontSize":12.0,"graph":true,)"
    R"("thresholdColors":true,"hideZoom":false,"holdOnly":false,"holdKey":"F12","highlightLow":true,)"
    R"("highlightDrop":true,"dropPercent":25.0,"fpsWarning":60.0,"fpsCritical":30.0,"customX":null,)"
    R"("customY":null,"clockEnabled":false,"clockSeconds":false,"clockDate":false,"clockScale":1.0,)"
    R"("clockX":null,"clockY":null})";

const std::string default_indented = R"({
  "intervalMs": 1000,
  "pingHost": "1.1.1.1",
  "perCore": false,
  "overlay": [
    "frames",
    "cpu",
    "gpu",
    "ram",
    "ping"
  ],
  "corner": "top-left",
  "backgroundOpacity": 86.0,
  "font": "Segoe UI",
  "fontSize": 12.0,
  "graph": true,
  "thresholdColors": true,
  "hideZoom": false,
  "holdOnly": false,
  "holdKey": "F12",
  "highlightLow": true,
  "highlightDrop": true,
  "dropPercent": 25.0,
  "fpsWarning": 60.0,
  "fpsCritical": 30.0,
  "customX": null,
  "customY": null,
  "clockEnabled": false,
  "clockSeconds": false,
  "clockDate": false,
  "clockScale": 1.0,
  "clockX": null,
  "clockY": null
})";

// Every field away from its default, in declaration order, as the array form gives them.
const std::string all_changed_array =
    R"([2000,"ping.example",true,["vram","gpuTemp"],"bottom-right",50,"Arial",14,false,false,true,true,"F9",)"
    R"(false,false,40,90,45,0.25,0.75,true,true,true,1.5,0.1,0.9])";

// Must hold the same values as the array constant above, member for member. A field left at its
// default here would let a reader that ignores it pass unnoticed.
Settings all_changed() {
  Settings s;
  s.intervalMs = 2000;
  s.pingHost = "ping.example";
  s.perCore = true;
  // The entries are not in the order the variants are listed in error messages, so a reader or
  // writer that sorted them would fail.
  s.overlay = {Field::vram, Field::gpuTemp};
  s.corner = "bottom-right";
  s.backgroundOpacity = 50;
  s.font = "Arial";
  s.fontSize = 14;
  s.graph = false;
  s.thresholdColors = false;
  s.hideZoom = true;
  s.holdOnly = true;
  s.holdKey = "F9";
  s.highlightLow = false;
  s.highlightDrop = false;
  s.dropPercent = 40;
  s.fpsWarning = 90;
  s.fpsCritical = 45;
  // 0.25 and 0.75 are exact in binary, while the clock position's 0.1 and 0.9 are not; together
  // they cover exact and rounded floats in the optional fields.
  s.customX = 0.25f;
  s.customY = 0.75f;
  s.clockEnabled = true;
  s.clockSeconds = true;
  s.clockDate = true;
  s.clockScale = 1.5f;
  s.clockX = 0.1f;
  s.clockY = 0.9f;
  return s;
}

TEST(MetricsSettings, DefaultRecordWrittenCompactAndIndented) {
  // Starts from `default_settings()` and compares the complete text, so a changed default has to
  // be repeated in both default constants.
  EXPECT_EQ(system_metrics::serialize_settings(system_metrics::default_settings()), default_compact);

  std::string indented;
  // The record is written into `indented` through the writer, which was created with indentation
  // switched on.
  json::Writer writer(indented, true);
  system_metrics::serialize_settings_pretty(writer, system_metrics::default_settings());
  EXPECT_EQ(indented, default_indented);
}

TEST(MetricsSettings, EveryKeyInDeclarationOrderReadsEachField) {
  // The object built from the array's values under the keys in declaration order must read the same
  // record: a key bound to the wrong member, or out of order, shows up here.
  const std::string object =
      R"({"intervalMs":2000,"pingHost":"ping.example","perCore":true,"overlay":["vram","gpuTemp"],)"
      R"("corner":"bottom-right","backgroundOpacity":50.0,"font":"Arial","fontSize":14.0,"graph":false,)"
      R"("thresholdColors":false,"hideZoom":true,"holdOnly":true,"holdKey":"F9","highlightLow":false,)"
      R"("highlightDrop":false,"dropPercent":40.0,"fpsWarning":90.0,"fpsCritical":45.0,"customX":0.25,)"
      R"("customY":0.75,"clockEnabled":true,"clockSeconds":true,"clockDate":true,"clockScale":1.5,)"
      R"("clockX":0.1,"clockY":0.9})";
  // The array binds values by position and the object binds them by name; both must reach the same
  // record by either route.
  EXPECT_EQ(from_text<Settings>(all_changed_array), all_changed());
  EXPECT_EQ(from_value<Settings>(all_changed_array), all_changed());
  EXPECT_EQ(from_text<Settings>(object), all_changed());
  EXPECT_EQ(*system_metrics::settings_from_value(records_test::parse(object)), all_changed());
  // The object doubles as the expected output, which is why its whole floats are spelled with
  // `.0`: the 50 of the array form is written as 50.0.
  EXPECT_EQ(system_metrics::serialize_settings(all_changed()), object);
  EXPECT_EQ(*system_metrics::deserialize_settings(system_metrics::serialize_settings(all_changed())), all_changed());
}

TEST(MetricsSettings, MissingKeysAndShortArraysTakeTheDefaults) {
  const Settings defaults = system_metrics::default_settings();
  // Neither form has a required member, so even an empty array is a full record of defaults.
  for (const char* text : {"{}", "[]"}) {
    EXPECT_EQ(from_text<Settings>(text), defaults) << text;
    EXPECT_EQ(from_value<Settings>(text), defaults) << text;
  }

  Settings interval = from_text<Settings>("[2000]");
  EXPECT_EQ(interval.intervalMs, 2000u);
  // Puts the one changed member back, so that a single comparison covers the other twenty-five.
  interval.intervalMs = 1000;
  EXPECT_EQ(interval, defaults);

  // The first eighteen keys only: no HUD position, the clock off at scale 1 without a position.
  Settings first18 = from_text<Settings>(
      R"({"intervalMs":500,"pingHost":"h","perCore":true,"overlay":[],"corner":"top-right","backgroundOpacity":10,)"
      R"("font":"f","fontSize":11,"graph":false,"thresholdColors":false,"hideZoom":true,"holdOnly":true,)"
      R"("holdKey":"F1","highlightLow":false,"highlightDrop":false,"dropPercent":30,"fpsWarning":70,"fpsCritical":20})");
  // The four positions have no default value to fall back on and stay absent, unlike `clockScale`,
  // which becomes 1.
  EXPECT_FALSE(first18.customX || first18.customY || first18.clockX || first18.clockY);
  EXPECT_FALSE(first18.clockEnabled || first18.clockSeconds || first18.clockDate);
  EXPECT_EQ(first18.clockScale, 1.0f);
  // An empty list that was given explicitly is kept; the default entries apply only when the key
  // is missing.
  EXPECT_TRUE(first18.overlay.empty());
  EXPECT_THAT(system_metrics::serialize_settings(first18), testing::HasSubstr(R"("overlay":[],)"));

  // An unknown key is skipped and not written back; null and a missing key both leave customX absent.
  Settings unknown = from_text<Settings>(R"({"intervalMs":2000,"future":{"a":[1,2]},"customX":null})");
  EXPECT_EQ(unknown.intervalMs, 2000u);
  EXPECT_FALSE(unknown.customX);
  // The unknown key is dropped together with its nested value, so saving this record again loses
  // it.
  EXPECT_EQ(system_metrics::serialize_settings(unknown).find("future"), std::string::npos);
}

TEST(MetricsSettings, OverlayEntries) {
  // The object form of a variant is read, and written back as the plain string.
  Settings object_form = from_value<Settings>(R"({"overlay":[{"cpu":null},"ping","ping"]})");
  // Repeated entries are kept in order; the list is not treated as a set.
  EXPECT_EQ(object_form.overlay, (std::vector<Field>{Field::cpu, Field::ping, Field::ping}));
  EXPECT_THAT(system_metrics::serialize_settings(object_form), testing::HasSubstr(R"("overlay":["cpu","ping","ping"])"));

  // Shared tail of the unknown-variant messages. It lists the accepted names in a fixed order and
  // must be extended when a variant is added.
  const std::string variants = "expected one of `frames`, `cpu`, `ram`, `gpu`, `gpuTemp`, `vram`, `ping`";
  // Names are case-sensitive, so `CPU` is unknown. In the object form the variant's value must be
  // null: `{"cpu":1}` fails on the 1 even though the name is right.
  for (const ErrorCase& c : std::vector<ErrorCase>{
           {R"({"overlay":["fps"]})", "unknown variant `fps`, " + variants},
           {R"({"overlay":["CPU"]})", "unknown variant `CPU`, " + variants},
           {R"({"overlay":[{"cpu":1}]})", "invalid type: integer `1`, expected unit"},
           {R"({"overlay":[3]})", "invalid type: integer `3`, expected string or map"},
           {R"({"overlay":"cpu"})", "invalid type: string \"cpu\", expected a sequence"},
       })
    EXPECT_EQ(value_error<Settings>(c.input), c.error) << c.input;
  // The same input is worded differently here: the text reader reports the 3 as a syntax-level
  // fault at column 13, where the value reader names the type it found.
  EXPECT_EQ(text_error<Settings>(R"({"overlay":[3]})"), "expected value at line 1 column 13");
  EXPECT_EQ(text_error<Settings>(R"({"overlay":["gputemp"]})"), "unknown variant `gputemp`, " + variants + " at line 1 column 21");
}

TEST(MetricsSettings, ReadingErrors) {
  // The column is that of the last character read. In the first case `1000.0` fills columns 16 to
  // 21, so the fault is at 21. The duplicate is noticed once its key is complete, at the closing
  // quote in column 31, before its value is read.
  for (const ErrorCase& c : std::vector<ErrorCase>{
           {R"({"intervalMs": 1000.0})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 21"},
           {R"({"intervalMs": -5})", "invalid value: integer `-5`, expected u64 at line 1 column 17"},
           {R"({"intervalMs":1000,"intervalMs":2000})", "duplicate field `intervalMs` at line 1 column 31"},
           {R"({"holdKey": 112})", "invalid type: integer `112`, expected a string at line 1 column 15"},
           {R"({"customY": "0.5"})", "invalid type: string \"0.5\", expected f32 at line 1 column 17"},
           {"true", "invalid type: boolean `true`, expected struct Settings at line 1 column 4"},
       })
    EXPECT_EQ(text_error<Settings>(c.input), c.error) << c.input;

  // Array form: 27 values are one too many.
  const std::string twenty_six = all_changed_array.substr(0, all_changed_array.size() - 1);
  // The added comma sits one past the end of `twenty_six` and the surplus character two past it,
  // hence the `+ 2` here and in the next check.
  EXPECT_EQ(text_error<Settings>(twenty_six + ",1]"), "trailing characters at line 1 column " +
                                                          std::to_string(twenty_six.size() + 2));
  // With a comma but no further value the complaint is about the comma, while the reported column
  // is that of the bracket after it.
  EXPECT_EQ(text_error<Settings>(twenty_six + ",]"), "trailing comma at line 1 column " +
                                                         std::to_string(twenty_six.size() + 2));
  // The value reader has the whole array at hand, so it reports the total length instead of a
  // position.
  EXPECT_EQ(value_error<Settings>(twenty_six + ",1]"), "invalid length 27, expected fewer elements in array");

  // From a value the first faulty member in key order is the one reported, whatever the text's order.
  EXPECT_EQ(value_error<Settings>(R"({"pingHost":5,"corner":true,"backgroundOpacity":"x"})"),
            "invalid type: string \"x\", expected f32");
  // With `backgroundOpacity` gone, `corner` is next in key order, ahead of `pingHost`, although
  // the text has them the other way round.
  EXPECT_EQ(value_error<Settings>(R"({"pingHost":5,"corner":true})"), "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(value_error<Settings>("5"), "invalid type: integer `5`, expected struct Settings");
  EXPECT_EQ(value_error<Settings>(R"({"intervalMs":1000.0})"), "invalid type: floating point `1000.0`, expected u64");
}

TEST(MetricsSettings, NumbersAsTheFieldsHoldThem) {
  // An integer is accepted for a float field, whereas `intervalMs` refuses `1000.0`: the
  // conversion works in one direction only. 1e39 is too large for a float and becomes infinity
  // without an error.
  Settings s = from_text<Settings>(R"({"fontSize":14,"clockScale":1e39,"dropPercent":0.1})");
  EXPECT_EQ(s.fontSize, 14.0f);
  EXPECT_TRUE(std::isinf(s.clockScale));
  // f32 fields are written in f32 precision: 0.1, not the digits of its f64 widening.
  const std::string text = system_metrics::serialize_settings(s);
  EXPECT_THAT(text, testing::HasSubstr(R"("fontSize":14.0,)"));
  EXPECT_THAT(text, testing::HasSubstr(R"("dropPercent":0.1,)"));
  // The infinity came from a finite number in the input, so a record that was read successfully
  // can still be written with a null that will not read back.
  EXPECT_THAT(text, testing::HasSubstr(R"("clockScale":null,)"));
}

TEST(MetricsSettings, NonFiniteNumberWrittenAsNullDoesNotReadBack) {
  Settings s = system_metrics::default_settings();
  s.fontSize = std::numeric_limits<float>::quiet_NaN();
  // Both fields are written as null, but only `fontSize` makes the reading fail, since `customX`
  // may be absent.
  s.customX = std::numeric_limits<float>::infinity();
  const std::string text = system_metrics::serialize_settings(s);
  EXPECT_THAT(text, testing::HasSubstr(R"("fontSize":null,)"));
  EXPECT_THAT(text, testing::HasSubstr(R"("customX":null,)"));
  auto back = system_metrics::deserialize_settings(text);
  ASSERT_FALSE(back.ok());
  // The column is left open because it depends on the length of everything written before
  // `fontSize`.
  EXPECT_THAT(back.error(), testing::StartsWith("invalid type: null, expected f32 at line 1 column "));
  EXPECT_EQ(system_metrics::settings_from_value(records_test::parse(text)).error(), "invalid type: null, expected f32");

  // In an optional field the null only means absent.
  s.fontSize = 12;
  Settings optional_back = *system_metrics::deserialize_settings(system_metrics::serialize_settings(s));
  EXPECT_FALSE(optional_back.customX);
}

}  // namespace
