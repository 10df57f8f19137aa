// The declared-record mapping: both readers, both writers, defaults, strictness, array form.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <limits>
#include <string>
#include <vector>

#include "core/json/record_testing.h"
#include "core/json/records.h"

namespace {

using record_testing::expect_text_errors;
using record_testing::expect_value_errors;
using record_testing::read_text;
using record_testing::read_value;
using record_testing::text_error;
using record_testing::value_error;

// Serves as the writer's exact expected output and as the source of values for the array form, so
// its key order must follow the record's declaration. Whole numbers in float fields carry ".0", as
// in 86.0, while integer fields don't.
const std::string default_metrics_text =
    R"({"intervalMs":1000,"pingHost":"1.1.1.1","perCore":false,"overlay":["frames","cpu","gpu","ram","ping"],)"
    R"("corner":"top-left","backgroundOpacity":86.0,"font":"Segoe UI","fontSize":12.0,"graph":true,)"
    R"("thresholdColors":true,"hideZoom":false,"holdOnly":false,"holdKey":"F12","highlightLow":true,)"
    R"("highlightDrop":true,"dropPercent":25.0,"fpsWarning":60.0,"fpsCritical":30.0,"customX":null,)"
    R"("customY":null,"clockEnabled":false,"clockSeconds":false,"clockDate":false,"clockScale":1.0,)"
    R"("clockX":null,"clockY":null})";

// ---- settings-file text --------------------------------------------------------------------------

TEST(RecordText, ErrorTextsWithTheirPositions) {
  // Columns count from 1 and usually stand at the last character read. In the first case the value
  // 1000.0 fills columns 16 to 21, so 21 is reported; a repeated key is refused at the end of the
  // key, column 28, before its value is read. Values of unknown keys are skipped but must still be
  // well formed, which is why the broken list under "unknown" fails.
  expect_text_errors<metrics::Settings>({
      {R"({"intervalMs": 1000.0})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 21"},
      {R"({"intervalMs": 5e0})", "invalid type: floating point `5.0`, expected u64 at line 1 column 18"},
      {R"({"intervalMs": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 17"},
      {R"({"intervalMs":1,"intervalMs":2})", "duplicate field `intervalMs` at line 1 column 28"},
      {R"({"overlay":["fps"]})",
       "unknown variant `fps`, expected one of `frames`, `cpu`, `ram`, `gpu`, `gpuTemp`, `vram`, `ping` at line 1 column 17"},
      {R"({"overlay":["CPU"]})",
       "unknown variant `CPU`, expected one of `frames`, `cpu`, `ram`, `gpu`, `gpuTemp`, `vram`, `ping` at line 1 column 17"},
      {R"({"overlay":[{"cpu":1}]})", "invalid type: integer `1`, expected unit at line 1 column 20"},
      {R"({"overlay":[{}]})", "expected value at line 1 column 14"},
      {R"({"overlay":[{"cpu":null,"ram":null}]})", "expected value at line 1 column 23"},
      {R"({"overlay":[5]})", "expected value at line 1 column 13"},
      {R"({"overlay":[true]})", "expected value at line 1 column 13"},
      {R"({"overlay":"cpu"})", "invalid type: string \"cpu\", expected a sequence at line 1 column 16"},
      {R"({"perCore":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 16"},
      {R"({"perCore":[1]})", "invalid type: sequence, expected a boolean at line 1 column 11"},
      {R"({"pingHost":1})", "invalid type: integer `1`, expected a string at line 1 column 13"},
      {R"({"fontSize":null})", "invalid type: null, expected f32 at line 1 column 16"},
      {R"({"fontSize":"12"})", "invalid type: string \"12\", expected f32 at line 1 column 16"},
      {R"("x")", "invalid type: string \"x\", expected struct Settings at line 1 column 3"},
      {"5", "invalid type: integer `5`, expected struct Settings at line 1 column 1"},
      {"null", "invalid type: null, expected struct Settings at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{},", "trailing characters at line 1 column 3"},
      {R"({"unknown": [1,}, "intervalMs": 2})", "expected value at line 1 column 16"},
      {R"({"unknown": {"a" 1}})", "expected `:` at line 1 column 18"},
      {R"({"intervalMs":2,})", "trailing comma at line 1 column 17"},
      {R"({"intervalMs" 2})", "expected `:` at line 1 column 15"},
      {R"({"intervalMs":2 "x":1})", "expected `,` or `}` at line 1 column 17"},
      {R"({"intervalMs":)", "EOF while parsing a value at line 1 column 14"},
      {R"({"intervalMs":2)", "EOF while parsing an object at line 1 column 15"},
      {"{\n  \"intervalMs\": 1000,\n  \"perCore\": \"yes\"\n}",
       "invalid type: string \"yes\", expected a boolean at line 3 column 18"},
  });
  // The array form of this record has five elements, so a sixth is reported as trailing characters
  // where it begins, at column 18. The value 1e400 is refused because it exceeds even a double,
  // while 1e39, too large for f32 alone, is accepted as infinity in the test of numbers below.
  expect_text_errors<night::Settings>({
      {R"({"start": 1320.5})", "invalid type: floating point `1320.5`, expected u16 at line 1 column 16"},
      {R"({"start": -1})", "invalid value: integer `-1`, expected u16 at line 1 column 12"},
      {R"({"start": 70000})", "invalid value: integer `70000`, expected u16 at line 1 column 15"},
      {R"({"enabled":1})", "invalid type: integer `1`, expected a boolean at line 1 column 12"},
      {R"({"strength":1e400})", "number out of range at line 1 column 17"},
      {"[false,1,2,3.0,4,5]", "trailing characters at line 1 column 18"},
      {"[false,1,2,3.0,4,]", "trailing comma at line 1 column 18"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {R"({"enabled":false,"start":1320,"end":420,"strength":null,"ramp":20})",
       "invalid type: null, expected f32 at line 1 column 55"},
  });
  expect_text_errors<Lut>({
      {"{\n  \"title\": \"x\"\n}", "missing field `size` at line 3 column 1"},
      {R"({"title":"x","size":2,"domainMin":[0,0],"domainMax":[1,1,1],"values":[]})",
       "invalid length 2, expected an array of length 3 at line 1 column 39"},
      {R"({"title":"x","size":2,"domainMin":[0,0,0,0],"domainMax":[1,1,1],"values":[]})",
       "trailing characters at line 1 column 42"},
      {R"(["x",2,[0,0,0],[1,1,1]])", "invalid length 4, expected struct Lut with 5 elements at line 1 column 23"},
      {R"({"title":"x","size":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
  });
  // Errors inside a nested record keep positions counted from the start of the whole text: the
  // lut's missing field is reported at the inner brace, column 20.
  expect_text_errors<ZoomConfig>({
      {R"({"lut":5})", "invalid type: integer `5`, expected struct Lut at line 1 column 8"},
      {R"({"lut":{"title":"x"}})", "missing field `size` at line 1 column 20"},
      {R"({"zoomSteps":[1,"2"]})", "invalid type: string \"2\", expected f32 at line 1 column 19"},
  });
  // The length named is the index of the first element that is due but absent, not the number
  // given. Four strings fill the first four fields, the fifth and sixth have defaults, and the
  // seventh has none, so the text says 6.
  expect_text_errors<HotkeySettings>({
      {R"(["a","b","c","d"])", "invalid length 6, expected struct HotkeySettings with 8 elements at line 1 column 17"},
      {R"(["a"])", "invalid length 1, expected struct HotkeySettings with 8 elements at line 1 column 5"},
      {R"({"velk":"a"})", "missing field `crosshair` at line 1 column 12"},
  });
  expect_text_errors<TweaksBackup>({
      {"[null,null]", "invalid length 2, expected struct TweaksBackup with 3 elements at line 1 column 11"},
  });
}

// The refusal comes as soon as the key is read. Even an object with no colon after the unknown key
// reports the unknown field rather than the syntax error that a lenient record would give.
TEST(RecordText, StrictRecordsRefuseUnknownKeysAtOnce) {
  expect_text_errors<cloud::LegacyBattery>({
      {R"({"bogus":1})", "unknown field `bogus`, expected one of `enabled`, `threshold`, `corner` at line 1 column 8"},
      {R"({"bogus"})", "unknown field `bogus`, expected one of `enabled`, `threshold`, `corner` at line 1 column 9"},
      {R"({"enabled":false,"threshold":300,"corner":1})", "invalid value: integer `300`, expected u8 at line 1 column 32"},
      {R"({"enabled":false})", "missing field `threshold` at line 1 column 17"},
  });
  expect_text_errors<changelog::Item>({
      {R"({"x":1,"kind":"new"})", "unknown field `x`, expected `kind` or `text` at line 1 column 4"},
      {R"({"kind":"New","text":"t"})", "unknown variant `New`, expected one of `new`, `improved`, `fixed` at line 1 column 13"},
  });
  // A valid value spliced into the first case, so that the extra key after it is the only fault.
  // Its length enters the expected column: 13 characters before it, 73 of its own, a comma and the
  // three characters of "x" make 90.
  const std::string app = R"({"storage":{},"crosshair":{},"battery":[false,15,1],"night":[0,1320,420]})";
  expect_text_errors<cloud::Snapshot>({
      {R"({"v":3,"app":)" + app + R"(,"x":1})", "unknown field `x`, expected `v` or `app` at line 1 column 90"},
      {R"({"v":3,"app":{"x":1}})", "unknown field `x`, expected one of `storage`, `crosshair`, `battery`, `night`, `zoom`, "
                                   "`metrics`, `screenfit` at line 1 column 17"},
      {R"({"v":3,"app":{"storage":{},"crosshair":{},"battery":{"enabled":false,"threshold":15,"corner":1,"x":0}}})",
       "unknown field `x`, expected one of `enabled`, `threshold`, `corner` at line 1 column 98"},
      {R"({"v":3,"app":[{},{},[false,15,1]]})", "invalid length 3, expected struct AppSettings with 7 elements at line 1 column 33"},
  });
  // A variant may also be written as an object with the variant as its one key and null as the
  // value. A second key makes it invalid, even when both are known variants.
  EXPECT_EQ(read_text<changelog::Item>(R"({"kind":{"fixed":null},"text":"t"})").kind, changelog::ChangeKind::fixed);
  EXPECT_EQ(text_error<changelog::Item>(R"({"kind":{"fixed":null,"new":null},"text":"t"})"),
            "expected value at line 1 column 21");
}

TEST(RecordText, MissingKeysTakeTheirRule) {
  // Fields from the default record and fields with a default of their own.
  metrics::Settings empty = read_text<metrics::Settings>("{}");
  EXPECT_EQ(empty, metrics::default_settings());
  EXPECT_EQ(read_text<metrics::Settings>("[]"), metrics::default_settings());
  // A short array fills fields from the front in declaration order, and the rest come from the
  // default record.
  metrics::Settings only_interval = read_text<metrics::Settings>("[2000]");
  EXPECT_EQ(only_interval.interval_ms, 2000u);
  // Putting the one changed field back lets a single comparison prove that no other field moved.
  only_interval.interval_ms = 1000;
  EXPECT_EQ(only_interval, metrics::default_settings());

  // An unknown key is skipped even when its value is large and nested; it is not written back.
  metrics::Settings with_unknown = read_text<metrics::Settings>(
      R"({"intervalMs": 2000, "future": {"a": [1, {"b": [true, null, "x\"y", -1.5e3]}], "a": 2}})");
  EXPECT_EQ(with_unknown.interval_ms, 2000u);
  EXPECT_EQ(json::write(with_unknown).find("future"), std::string::npos);

  // null and a missing key both leave an optional field absent; both are written as null.
  metrics::Settings custom = read_text<metrics::Settings>(R"({"customX": null, "customY": 0.5})");
  EXPECT_FALSE(custom.custom_x.has_value());
  EXPECT_EQ(custom.custom_y, 0.5f);

  // These values come from the defaults declared for reading, not from the C++ members: a plain
  // night::Settings{} is written with zeros in the writer test further down.
  night::Settings night_default = read_text<night::Settings>("[]");
  EXPECT_EQ(json::write(night_default), R"({"enabled":false,"start":1320,"end":420,"strength":35.0,"ramp":20})");
  night::Settings two = read_text<night::Settings>("[true, 60]");
  EXPECT_EQ(json::write(two), R"({"enabled":true,"start":60,"end":420,"strength":35.0,"ramp":20})");

  HotkeySettings hotkeys = read_text<HotkeySettings>(
      R"({"velk":" ctrl+a ","crosshair":"b","hideOverlays":"c","fps":"d","replay":"e","screenshot":"f"})");
  // A missing key with a default gives the empty string, while the text of a given key is kept
  // exactly, including the spaces around " ctrl+a ".
  EXPECT_EQ(hotkeys.quick_panel, "");
  EXPECT_EQ(hotkeys.velk, " ctrl+a ");

  // A missing optional field without a default is absent; in the array form its element is due.
  TweaksBackup backup = read_text<TweaksBackup>("{}");
  EXPECT_FALSE(backup.app_capture_enabled || backup.game_dvr_enabled || backup.dx_global_settings);
  EXPECT_EQ(json::write(backup), R"({"appCaptureEnabled":null,"gameDvrEnabled":null,"dxGlobalSettings":null})");
  EXPECT_EQ(*read_text<TweaksBackup>(R"([1,null,"SwapEffectUpgradeEnable=1;"])").app_capture_enabled, 1u);
}

TEST(RecordText, NumbersIntoFields) {
  // An integer in the text is accepted for a float field and written back as 14.0; the reverse,
  // 1000.0 for an integer field, is refused.
  EXPECT_EQ(read_text<metrics::Settings>(R"({"fontSize": 14})").font_size, 14.0f);
  EXPECT_EQ(json::write(read_text<metrics::Settings>(R"({"fontSize": 14})")).find(R"("fontSize":14.0)") != std::string::npos, true);
  // 1e39 is a finite double but lies beyond the largest f32, about 3.4e38, so narrowing it gives
  // infinity instead of an error. The sign is not checked here, only that both values overflow.
  EXPECT_TRUE(std::isinf(read_text<night::Settings>(R"({"strength": 1e39})").strength));
  EXPECT_TRUE(std::isinf(read_text<night::Settings>(R"({"strength": -1e39})").strength));
  // The largest u16 is accepted; the error tests above show 70000 refused.
  EXPECT_EQ(read_text<night::Settings>(R"({"start": 65535})").start, 65535);
  // The largest u64 must arrive exactly. Passing it through a double would round it, since a
  // double holds only 53 significant bits.
  EXPECT_EQ(read_text<metrics::Settings>(R"({"intervalMs": 18446744073709551615})").interval_ms, 18446744073709551615u);
  EXPECT_EQ(read_text<metrics::Settings>(R"({"dropPercent": 0.1})").drop_percent, 0.1f);
  // A value that does not round-trip as f32 comes out with its f32 digits.
  EXPECT_NE(json::write(read_text<metrics::Settings>(R"({"dropPercent": 0.30000001})")).find(R"("dropPercent":0.3)"),
            std::string::npos);
}

TEST(RecordText, MapsKeepKeyOrderAndTheLastRepeatedValue) {
  // The map's records come in both forms, array and object. The output is sorted by key, so
  // cs2.exe goes first although the text began with the other program, and the second cs2.exe
  // replaces the first. The space at the front of the device name is preserved.
  screenfit::Profiles profiles = read_text<screenfit::Profiles>(
      R"({"entries":{"valorant-win64-shipping.exe":[" \\\\.\\DISPLAY1",1920,1080,144,0],)"
      R"("cs2.exe":{"device":"d","width":1,"height":2,"hz":3,"scaling":1},"cs2.exe":{"device":"e","width":4,"height":5,"hz":6,"scaling":2}}})");
  EXPECT_EQ(json::write(profiles),
            R"({"entries":{"cs2.exe":{"device":"e","width":4,"height":5,"hz":6,"scaling":2},)"
            R"("valorant-win64-shipping.exe":{"device":" \\\\.\\DISPLAY1","width":1920,"height":1080,"hz":144,"scaling":0}}})");
  EXPECT_EQ(json::write(read_text<screenfit::Profiles>(R"({"entries":{}})")), R"({"entries":{}})");
  // In array form the record's only field is the first element, so the braces here are the entries
  // map and not the record.
  EXPECT_TRUE(read_text<screenfit::Profiles>("[{}]").entries.empty());
  EXPECT_EQ(text_error<screenfit::Profiles>("{}"), "missing field `entries` at line 1 column 2");
  EXPECT_EQ(text_error<screenfit::Profiles>(R"({"entries":[]})"), "invalid type: sequence, expected a map at line 1 column 11");
}

TEST(RecordText, JsonValueFieldsAndOmittedKeys) {
  // A repeated storage key replaces the whole earlier value without merging: "pylar-ui" ends with
  // just z, and its 1e2 is written as 100.0. The null zoom reads as absent.
  cloud::AppSettings app = read_text<cloud::AppSettings>(
      R"({"storage":{"pylar-ui":{"b":1,"a":[2,{"d":1,"c":2}]},"pylar-vision":1,"pylar-ui":{"z":1e2}},)"
      R"("crosshair":{"presets":[],"active":{"size":20,"color":"#00ff88"}},)"
      R"("battery":{"enabled":false,"threshold":15,"corner":1},"night":{"mode":0,"start":1320,"end":420},"zoom":null})");
  EXPECT_FALSE(app.zoom.has_value());
  // Members of free JSON values come out sorted by key, while the record's own fields keep their
  // declared order. An absent zoom, metrics or screenfit is left out altogether, not written as
  // null.
  EXPECT_EQ(json::write(app),
            R"({"storage":{"pylar-ui":{"z":100.0},"pylar-vision":1},)"
            R"("crosshair":{"active":{"color":"#00ff88","size":20},"presets":[]},)"
            R"("battery":{"enabled":false,"threshold":15,"corner":1},"night":{"mode":0,"start":1320,"end":420}})");
  // The fifth to seventh elements may be missing because those fields may be absent; with only
  // three elements the strict test above reports an error for the fourth.
  cloud::AppSettings from_array = read_text<cloud::AppSettings>("[{}, {}, [false,15,1], [0,1320,420]]");
  EXPECT_TRUE(from_array.storage.empty());
  EXPECT_TRUE(from_array.crosshair.is_object());
  EXPECT_FALSE(from_array.zoom || from_array.metrics || from_array.screenfit);

  app.metrics = metrics::default_settings();
  std::string written = json::write(app);
  // The leading comma shows that metrics follows another member directly, with no zoom key between
  // them.
  EXPECT_NE(written.find(R"(,"metrics":{"intervalMs":1000,)"), std::string::npos);
  cloud::AppSettings again = read_text<cloud::AppSettings>(written);
  ASSERT_TRUE(again.metrics.has_value());
  EXPECT_EQ(*again.metrics, metrics::default_settings());
  // Writing, reading and writing again must give the same text, so saving settings repeatedly
  // cannot make them drift.
  EXPECT_EQ(json::write(again), written);
}

TEST(RecordText, ArraysOfThreeAndLists) {
  // The lut is not strict, so its "extra" key is skipped. Its values are a list of triples of any
  // length; the reader doesn't compare their number with size.
  ZoomConfig zoom = read_text<ZoomConfig>(
      R"({"lut":{"title":"t","size":2,"domainMin":[0,0,0],"domainMax":[1,1,1.5],"values":[[0,0.5,1],[1e39,-0.0,0.1]],"extra":[1]}})");
  ASSERT_TRUE(zoom.lut.has_value());
  EXPECT_EQ(zoom.lut->domain_max[2], 1.5f);
  EXPECT_TRUE(std::isinf(zoom.lut->values[1][0]));
  // Infinity has no form in JSON and is written as null, while negative zero keeps its sign.
  // Reading this text back would fail at that null, since an f32 doesn't accept it.
  EXPECT_EQ(json::write(zoom),
            R"({"zoom":false,"scale":2.0,"lut":{"title":"t","size":2,"domainMin":[0.0,0.0,0.0],"domainMax":[1.0,1.0,1.5],)"
            R"("values":[[0.0,0.5,1.0],[null,-0.0,0.1]]},"zoomSteps":[1.5,2.0,3.0]})");
  // An absent lut is written as null, unlike the optional fields of cloud::AppSettings, whose keys
  // disappear.
  EXPECT_EQ(json::write(read_text<ZoomConfig>(R"({"lut":null})")), R"({"zoom":false,"scale":2.0,"lut":null,"zoomSteps":[1.5,2.0,3.0]})");
  // An empty list that was given stays empty; the default steps are used only when the key is
  // missing.
  EXPECT_TRUE(read_text<ZoomConfig>(R"({"zoomSteps":[]})").zoom_steps.empty());
  EXPECT_TRUE(read_text<ZoomConfig>(R"([true])").zoom);
}

// ---- already parsed values (command arguments) ---------------------------------------------------

TEST(RecordValue, ErrorTextsWithoutPosition) {
  // Every field of this record is required. The messages carry no position, because the text is
  // gone once it has been parsed. A surplus element is worded differently from the text reader's
  // "trailing characters": it names the array's full length, 7 for a record of six.
  expect_value_errors<vision::VisionSettings>({
      {R"({"contrast":100,"gamma":1,"saturation":100,"hue":0,"temperature":0})", "missing field `brightness`"},
      {R"({"brightness":100,"contrast":100,"gamma":1,"saturation":100,"hue":0})", "missing field `temperature`"},
      {"[100,100,1,100,0]", "invalid length 5, expected struct VisionSettings with 6 elements"},
      {"[100,100,1,100,0,0,0]", "invalid length 7, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct VisionSettings"},
      {"-5", "invalid type: integer `-5`, expected struct VisionSettings"},
      {"1.5", "invalid type: floating point `1.5`, expected struct VisionSettings"},
      {"1e20", "invalid type: floating point `1e+20`, expected struct VisionSettings"},
      {"true", "invalid type: boolean `true`, expected struct VisionSettings"},
      {"null", "invalid type: null, expected struct VisionSettings"},
      {R"("a\"b\\c\td")", R"(invalid type: string "a\"b\\c\td", expected struct VisionSettings)"},
      // The first faulty member in key order is reported, whatever order the text had.
      {R"({"temperature":"warm","brightness":"bright","contrast":1,"gamma":1,"saturation":1,"hue":1})",
       R"(invalid type: string "bright", expected f32)"},
      // Missing fields only after every present member was read.
      {R"({"temperature":"warm"})", R"(invalid type: string "warm", expected f32)"},
  });
  // For a wrong kind of variant this reader names the type it found, where the text reader only
  // says that a value was expected. The rules are the same: a plain string, or an object with one
  // known key holding null.
  expect_value_errors<metrics::Settings>({
      {R"({"intervalMs":1000.0})", "invalid type: floating point `1000.0`, expected u64"},
      {R"({"overlay":[5]})", "invalid type: integer `5`, expected string or map"},
      {R"({"overlay":[[]]})", "invalid type: sequence, expected string or map"},
      {R"({"overlay":[null]})", "invalid type: null, expected string or map"},
      {R"({"overlay":[{"cpu":1}]})", "invalid type: integer `1`, expected unit"},
      {R"({"overlay":[{}]})", "invalid value: map, expected map with a single key"},
      {R"({"overlay":[{"cpu":null,"ram":null}]})", "invalid value: map, expected map with a single key"},
      {R"({"overlay":[{"fps":null}]})",
       "unknown variant `fps`, expected one of `frames`, `cpu`, `ram`, `gpu`, `gpuTemp`, `vram`, `ping`"},
  });
  // The 26 values of the default record in declaration order, then one more.
  json::Array values;
  // The values are looked up by key, since the parsed object doesn't keep the order of the text;
  // the array form depends on the record's declared order.
  auto defaults = json::parse(default_metrics_text);
  ASSERT_TRUE(defaults.ok());
  for (const char* key : {"intervalMs", "pingHost", "perCore", "overlay", "corner", "backgroundOpacity", "font", "fontSize",
                          "graph", "thresholdColors", "hideZoom", "holdOnly", "holdKey", "highlightLow", "highlightDrop",
                          "dropPercent", "fpsWarning", "fpsCritical", "customX", "customY", "clockEnabled", "clockSeconds",
                          "clockDate", "clockScale", "clockX", "clockY"})
    values.push_back(*defaults->find(key));
  auto all = json::from_value<metrics::Settings>(json::Value(values));
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(*all, metrics::default_settings());
  // A null in the 27th place is still an element, so it is refused although null would be accepted
  // for the optional fields before it.
  values.push_back(json::Value());
  EXPECT_EQ(json::from_value<metrics::Settings>(json::Value(values)).error(), "invalid length 27, expected fewer elements in array");
  expect_value_errors<night::Settings>({
      {"[false,1,2,3,4,5]", "invalid length 6, expected fewer elements in array"},
      {R"({"start":1320.5})", "invalid type: floating point `1320.5`, expected u16"},
      {R"({"start":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"start":70000})", "invalid value: integer `70000`, expected u16"},
  });
  // As in the text reader, the length is the index of the first element without a default: four
  // given elements report 6, seven report 7. A null quickPanel is an error, because the default
  // stands in for a missing key and not for null.
  expect_value_errors<HotkeySettings>({
      {R"(["a","b","c","d"])", "invalid length 6, expected struct HotkeySettings with 8 elements"},
      {R"(["a","b","c","d","e","f","g"])", "invalid length 7, expected struct HotkeySettings with 8 elements"},
      {R"(["a","b","c","d","e","f","g","h","i"])", "invalid length 9, expected fewer elements in array"},
      {R"(["a","b"])", "invalid length 2, expected struct HotkeySettings with 8 elements"},
      {R"({"velk":"a","crosshair":"b","hideOverlays":"c","fps":"d","quickPanel":null,"replay":"e","screenshot":"f"})",
       "invalid type: null, expected a string"},
      {R"({"crosshair":"b"})", "missing field `velk`"},
  });
  // A float is refused for an integer field even when it is whole, as 1920.0 is. The array case
  // has six elements for five fields.
  expect_value_errors<screenfit::Config>({
      {R"({"device":"x","width":1920,"height":1080,"hz":144})", "missing field `scaling`"},
      {R"({"device":"x","width":1920.0,"height":1080,"hz":144,"scaling":0})", "invalid type: floating point `1920.0`, expected u32"},
      {R"({"device":"x","width":-1,"height":1080,"hz":144,"scaling":0})", "invalid value: integer `-1`, expected u32"},
      {R"(["x",1,2,3,4,5])", "invalid length 6, expected fewer elements in array"},
  });
  // The errors of the lut come through unchanged, without the name of the outer field. A triple
  // that is too short and one that is too long give different texts, and a wrong element type is
  // found while reading, before the length is judged.
  expect_value_errors<ZoomConfig>({
      {R"({"lut":5})", "invalid type: integer `5`, expected struct Lut"},
      {R"({"lut":{"title":"x","size":2,"domainMin":[0,0,0],"domainMax":[1,1,1]}})", "missing field `values`"},
      {R"({"lut":["x",2,[0,0,0],[1,1,1]]})", "invalid length 4, expected struct Lut with 5 elements"},
      {R"({"lut":["x",2,[0,0],[1,1,1],[]]})", "invalid length 2, expected an array of length 3"},
      {R"({"lut":["x",2,[0,0,0,0],[1,1,1],[]]})", "invalid length 4, expected fewer elements in array"},
      {R"({"lut":["x",2,[0,"a"],[1,1,1],[]]})", "invalid type: string \"a\", expected f32"},
      {R"({"lut":["x",2,5,[1,1,1],[]]})", "invalid type: integer `5`, expected an array of length 3"},
      {"[true,2,null,[],5]", "invalid length 5, expected fewer elements in array"},
  });
  // In the second case threshold and corner are missing too, but the unknown key is reported,
  // since missing fields are looked for only after the members present have been read.
  expect_value_errors<cloud::LegacyBattery>({
      {R"({"threshold":300,"enabled":false,"corner":1})", "invalid value: integer `300`, expected u8"},
      {R"({"enabled":false,"zzz":1})", "unknown field `zzz`, expected one of `enabled`, `threshold`, `corner`"},
  });
  expect_value_errors<changelog::Item>({
      {R"({"kind":5,"text":"t"})", "invalid type: integer `5`, expected string or map"},
      {R"({"kind":"New","text":"t"})", "unknown variant `New`, expected one of `new`, `improved`, `fixed`"},
  });
}

TEST(RecordValue, MissingKeysAndArrayFormDefaults) {
  EXPECT_EQ(read_value<metrics::Settings>("{}"), metrics::default_settings());
  EXPECT_EQ(read_value<metrics::Settings>("[]"), metrics::default_settings());
  // Both spellings of a variant may be mixed in one list; writing brings them back to plain
  // strings.
  metrics::Settings cpu = read_value<metrics::Settings>(R"({"overlay":[{"cpu":null},"ram"]})");
  EXPECT_EQ(cpu.overlay, (std::vector<metrics::Field>{metrics::Field::cpu, metrics::Field::ram}));
  EXPECT_NE(json::write(cpu).find(R"("overlay":["cpu","ram"])"), std::string::npos);

  // Three elements set focus, focusRadius and dim; the other four keep their defaults.
  vision::EffectsConfig three = read_value<vision::EffectsConfig>("[true, 40, 20]");
  EXPECT_EQ(json::write(three), R"({"focus":true,"focusRadius":40.0,"dim":20.0,"shape":"ellipse","x":50.0,"y":50.0,"softness":15.0})");
  EXPECT_EQ(json::write(read_value<vision::EffectsConfig>("{}")),
            R"({"focus":false,"focusRadius":55.0,"dim":35.0,"shape":"ellipse","x":50.0,"y":50.0,"softness":15.0})");
  // The shape is an ordinary string to the reader, so an unknown name passes. Code that uses the
  // value cannot count on it being one it knows.
  EXPECT_EQ(read_value<vision::EffectsConfig>(R"({"shape":"hexagon"})").shape, "hexagon");
  EXPECT_EQ(value_error<vision::EffectsConfig>("[true,1,2,\"s\",1,2,3,4]"), "invalid length 8, expected fewer elements in array");

  // The unknown x is ignored, whatever its type, and an f32 overflow becomes infinity here as in
  // the text reader.
  vision::VisionSettings vision = read_value<vision::VisionSettings>(R"({"brightness":100,"contrast":1e39,"gamma":1,"saturation":100,"hue":0,"temperature":0,"x":[]})");
  EXPECT_EQ(vision.brightness, 100.0f);
  EXPECT_TRUE(std::isinf(vision.contrast));
  EXPECT_EQ(read_value<night::Settings>("[true, 60]").start, 60);
}

// A parsed object forgets a repeated key, but a record read from it refuses the repeat as the
// text reader does; maps and JSON value fields keep the last value, as in a file.
TEST(RecordValue, ARepeatedKeyOfTheRecordFailsAsInItsFile) {
  // Members are visited in key order, not in text order. In the last case contrast comes before
  // hue, so its type error is reported first and the repeated hue is not reached.
  expect_value_errors<vision::VisionSettings>({
      {R"({"brightness":1,"brightness":2,"contrast":1,"gamma":1,"saturation":1,"hue":0,"temperature":0})",
       "duplicate field `brightness`"},
      // Key order: the repeat of `gamma` comes before the type error of `hue`.
      {R"({"hue":"x","gamma":1,"gamma":1})", "duplicate field `gamma`"},
      {R"({"hue":1,"hue":2,"contrast":"x"})", "invalid type: string \"x\", expected f32"},
  });
  expect_value_errors<vision::EffectsConfig>({{R"({"focus":true,"focus":false})", "duplicate field `focus`"}});
  expect_value_errors<night::Settings>({{R"({"start":1,"end":2,"start":3})", "duplicate field `start`"}});
  // Nested records refuse theirs; so does a record inside an array.
  expect_value_errors<ZoomConfig>({
      {R"({"lut":{"title":"t","title":"u","size":2,"domainMin":[0,0,0],"domainMax":[1,1,1],"values":[]}})",
       "duplicate field `title`"},
  });
  // The empty first record is valid because every field has a default, so the error can only come
  // from the second.
  expect_value_errors<std::vector<night::Settings>>({{R"([{}, {"ramp":1,"ramp":1}])", "duplicate field `ramp`"}});
  // A strict record refuses the unknown key itself, so its repetition makes no difference to the
  // message.
  expect_value_errors<changelog::Item>({{R"({"kind":"new","oops":1,"oops":2})",
                                         "unknown field `oops`, expected `kind` or `text`"}});

  // An unknown key may repeat; maps and JSON value fields keep the last value.
  EXPECT_EQ(read_value<night::Settings>(R"({"other":1,"other":2,"start":5})").start, 5);
  screenfit::Profiles profiles = read_value<screenfit::Profiles>(
      R"({"entries":{"a.exe":["d",1,2,3,0],"a.exe":["e",4,5,6,1]}})");
  // The record under the repeated key is replaced whole, and its array form is read from the
  // second occurrence.
  EXPECT_EQ(profiles.entries.at("a.exe").device, "e");
  cloud::AppSettings app = read_value<cloud::AppSettings>(
      R"({"storage":{"pylar-ui":{"x":1,"x":2}},"crosshair":{"size":1,"size":2},)"
      R"("battery":[false,15,1],"night":[0,1320,420]})");
  EXPECT_EQ(json::write(app.crosshair), R"({"size":2})");
  EXPECT_EQ(json::write(app.storage.at("pylar-ui")), R"({"x":2})");
  // A value built in memory has no repeats to refuse, and a copy keeps those of its text.
  auto parsed = json::parse(R"({"start":1,"start":2})");
  ASSERT_TRUE(parsed.ok());
  // The note of repeated keys travels with the copy, so the record read from it is refused
  // although the copy looks the same as one without repeats.
  json::Value copy = *parsed;
  EXPECT_EQ(json::from_value<night::Settings>(copy).error(), "duplicate field `start`");
  // Equality compares only the values kept, here start with 2, and ignores that the key was
  // repeated.
  EXPECT_EQ(copy, json::Value(json::Object{{"start", 2}}));
  EXPECT_TRUE(json::from_value<night::Settings>(json::Value(json::Object{{"start", 2}})).ok());
}

TEST(RecordValue, CommandArguments) {
  auto arguments = json::parse(R"({"settings":{"brightness":1},"config":[true,2]})");
  ASSERT_TRUE(arguments.ok());
  // The prefix names the argument and the command, and the reason after it is the value reader's
  // own text. Brightness is given, so contrast is the first field missing in declaration order.
  EXPECT_EQ(json::argument<vision::VisionSettings>(*arguments, "apply_display_filter", "settings").error(),
            "invalid args `settings` for command `apply_display_filter`: missing field `contrast`");
  EXPECT_EQ(json::argument<vision::EffectsConfig>(*arguments, "set_visual_effects", "effects").error(),
            "invalid args `effects` for command `set_visual_effects`: command set_visual_effects missing required key effects");
  // The argument is in array form: its second element, the integer 2, becomes the focus radius.
  auto config = json::argument<vision::EffectsConfig>(*arguments, "set_visual_effects", "config");
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->focus_radius, 2.0f);
  // A null in place of the arguments object is treated as having no keys, so the answer is the
  // ordinary missing-key text.
  EXPECT_EQ(json::argument<std::string>(json::Value(), "c", "k").error(),
            "invalid args `k` for command `c`: command c missing required key k");
}

// ---- writers --------------------------------------------------------------------------------------

TEST(RecordWrite, CompactAndIndented) {
  EXPECT_EQ(json::write(metrics::default_settings()), default_metrics_text);
  metrics::Settings nan = metrics::default_settings();
  // NaN and infinity both turn into null on writing, but reading treats them differently: customX
  // is optional and would be absent, while fontSize is a required f32 and refuses null. The
  // written text therefore cannot be read back.
  nan.font_size = std::numeric_limits<float>::quiet_NaN();
  nan.custom_x = std::numeric_limits<float>::infinity();
  std::string written = json::write(nan);
  EXPECT_NE(written.find(R"("fontSize":null)"), std::string::npos);
  EXPECT_NE(written.find(R"("customX":null)"), std::string::npos);
  // The offset of the match plus its length is the number of characters up to the end of null,
  // which is also the column of its last letter counted from 1. Computing it keeps the check valid
  // if the text before it changes.
  const size_t after_null = written.find(R"("fontSize":null)") + std::string(R"("fontSize":null)").size();
  EXPECT_EQ(text_error<metrics::Settings>(written),
            "invalid type: null, expected f32 at line 1 column " + std::to_string(after_null));

  night::Status status{{true, 60, 420, 35, 20}, false, true, "Пауза \"ночь\"\t"};
  EXPECT_EQ(json::write(status),
            R"({"settings":{"enabled":true,"start":60,"end":420,"strength":35.0,"ramp":20},"active":false,"paused":true,)"
            R"("message":"Пауза \"ночь\"\t"})");
  EXPECT_EQ(json::write_indented(status),
            "{\n  \"settings\": {\n    \"enabled\": true,\n    \"start\": 60,\n    \"end\": 420,\n    \"strength\": 35.0,\n"
            "    \"ramp\": 20\n  },\n  \"active\": false,\n  \"paused\": true,\n  \"message\": \"Пауза \\\"ночь\\\"\\t\"\n}");

  // A list of records, and a record read back from its own indented text.
  std::vector<night::Settings> list{{}, {true, 1, 2, 0.1f, 3}};
  // The first element is value-initialized in C++ and shows zeros; the defaults for missing keys,
  // such as 1320 for start, apply only when a record is read. The float 0.1f is written with its
  // shortest f32 digits, not those of the nearest double.
  EXPECT_EQ(json::write(list), R"([{"enabled":false,"start":0,"end":0,"strength":0.0,"ramp":0},)"
                               R"({"enabled":true,"start":1,"end":2,"strength":0.1,"ramp":3}])");
  // An empty list stays on one line even in the indented form, both here and as a member below.
  EXPECT_EQ(json::write_indented(std::vector<night::Settings>{}), "[]");
  metrics::Settings changed = metrics::default_settings();
  changed.overlay.clear();
  changed.custom_x = 0.25f;
  std::string indented = json::write_indented(changed);
  EXPECT_NE(indented.find("\n  \"overlay\": [],\n"), std::string::npos);
  EXPECT_EQ(read_text<metrics::Settings>(indented), changed);
}

// ---- shapes ----------------------------------------------------------------------------------------

enum class Tone { warm, cold };
// The unnamed pointer only selects this overload by its type, so no Tone object is needed. The
// table is built once and returned by reference, and its order is the order in which variants are
// listed in the shape and in error texts.
const json::Enum<Tone>& json_enum(const Tone*) {
  static const json::Enum<Tone> e{{Tone::warm, "warm"}, {Tone::cold, "cold"}};
  return e;
}

// The element type of a list in the record below, there to show that a nested record's shape is
// written out in full inside the outer one.
struct Inner {
  std::string s;
};
const json::Record<Inner>& json_record(const Inner*) {
  static const json::Record<Inner> r = json::Record<Inner>("Inner").field("s", &Inner::s);
  return r;
}

// Holds one field for each kind of shape. The initializers here don't make a field optional for
// the reader: count starts at 0 and is still required.
struct Described {
  std::uint16_t count = 0;
  bool on = true;
  std::optional<double> level;
  std::optional<std::string> note;
  Tone tone = Tone::warm;
  std::vector<Inner> list;
  std::array<float, 3> rgb{};
  std::map<std::string, std::int64_t> counts;
  json::Value any;
};
// The rule for a missing key is set field by field: none makes it required, or null for an
// optional, default_value supplies a value, and absent_omitted also drops the key on writing. The
// order of the calls is the order of fields in the shape and in the written text.
const json::Record<Described>& json_record(const Described*) {
  static const json::Record<Described> r = json::Record<Described>("Described")
                                               .strict()
                                               .field("count", &Described::count)
                                               .field("on", &Described::on, json::default_value(true))
                                               .field("level", &Described::level)
                                               .field("note", &Described::note, json::absent_omitted)
                                               .field("tone", &Described::tone)
                                               .field("list", &Described::list)
                                               .field("rgb", &Described::rgb)
                                               .field("counts", &Described::counts)
                                               .field("any", &Described::any);
  return r;
}

// The member initializer, 1 for a and nothing for b, differs on purpose from the default record of
// 7 and 8, so a test can tell which of the two a missing key was filled from.
struct WithDefaults {
  std::uint32_t a = 1;
  std::optional<std::uint32_t> b;
};
WithDefaults make_with_defaults() { return {7, 8}; }
// With default_record no field needs a rule of its own, and even the optional b is filled with a
// value instead of being left absent.
const json::Record<WithDefaults>& json_record(const WithDefaults*) {
  static const json::Record<WithDefaults> r =
      json::Record<WithDefaults>("WithDefaults").default_record(make_with_defaults).field("a", &WithDefaults::a).field("b", &WithDefaults::b);
  return r;
}

// The shape says what each reader does with a missing key and what the writers put out.
TEST(RecordShape, FieldsInOrderWithWhatAMissingKeyMeans) {
  // The shape is itself a JSON value, so its members appear sorted by key, while the fields list
  // keeps the declared order. Here strict is reported for the outer record and for Inner
  // separately.
  EXPECT_EQ(json::write(json::Codec<Described>::shape()),
            R"({"fields":[)"
            R"({"absent":"required","key":"count","shape":{"name":"u16","type":"number"}},)"
            R"({"absent":"default","key":"on","shape":{"type":"boolean"}},)"
            R"({"absent":"null","key":"level","shape":{"of":{"name":"f64","type":"number"},"type":"optional"}},)"
            R"({"absent":"omitted","key":"note","shape":{"of":{"type":"string"},"type":"optional"}},)"
            R"({"absent":"required","key":"tone","shape":{"type":"enum","variants":["warm","cold"]}},)"
            R"({"absent":"required","key":"list","shape":{"of":{"fields":[{"absent":"required","key":"s","shape":{"type":"string"}}],)"
            R"("name":"Inner","strict":false,"type":"record"},"type":"array"}},)"
            R"({"absent":"required","key":"rgb","shape":{"length":3,"of":{"name":"f32","type":"number"},"type":"tuple"}},)"
            R"({"absent":"required","key":"counts","shape":{"of":{"name":"i64","type":"number"},"type":"map"}},)"
            R"({"absent":"required","key":"any","shape":{"type":"any"}}],)"
            R"("name":"Described","strict":true,"type":"record"})");
  // A record with a default record takes every field it lacks from that record.
  EXPECT_EQ(json::write(json::Codec<WithDefaults>::shape()),
            R"({"fields":[{"absent":"default","key":"a","shape":{"name":"u32","type":"number"}},)"
            R"({"absent":"default","key":"b","shape":{"of":{"name":"u32","type":"number"},"type":"optional"}}],)"
            R"("name":"WithDefaults","strict":false,"type":"record"})");
  // What the shape says a missing key means is what the reader does.
  EXPECT_EQ(value_error<Described>(R"({"on":true})"), "missing field `count`");
  // Leaves out on, level and note, the three fields that the shape doesn't call required, to see
  // that the reader follows each of their rules.
  const Described read = read_value<Described>(R"({"count":1,"tone":"cold","list":[],"rgb":[0,0,0],"counts":{},"any":null})");
  EXPECT_TRUE(read.on);
  EXPECT_FALSE(read.level);
  EXPECT_EQ(json::write(read).find("note"), std::string::npos) << "an absent omitted field is written without its key";
  // The 8 comes from make_with_defaults; the member initializer would have left b empty.
  EXPECT_EQ(read_value<WithDefaults>("{}").b, std::optional<std::uint32_t>(8));
}

}  // namespace
