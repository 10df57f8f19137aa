// The cloud copy's records: the strict ones, the parts left out while absent, the map of stored
// preferences, the queued upload and the status reply.
#include <gtest/gtest.h>

#include <string>

#include "modules/cloud/records.h"
#include "core/json/record_testing.h"

namespace cloud {
namespace {

using namespace record_testing;

const std::string kFixedParts = R"("battery":{"enabled":false,"threshold":15,"corner":1},"night":{"mode":0,"start":1320,"end":420})";
const std::string kMinimalApp = R"({"storage":{},"crosshair":{},)" + kFixedParts + "}";

TEST(LegacyParts, FixedValues) {
  EXPECT_EQ(serialize_legacy_battery(LegacyBattery{}), R"({"enabled":false,"threshold":15,"corner":1})");
  EXPECT_EQ(serialize_legacy_schedule(LegacySchedule{}), R"({"mode":0,"start":1320,"end":420})");
  EXPECT_EQ(*deserialize_legacy_battery(R"([false,15,1])"), LegacyBattery{});
  EXPECT_EQ(*deserialize_legacy_schedule(R"({"end":420,"start":1320,"mode":0})"), LegacySchedule{});
  // Read as their types allow; ranges are the copy check's.
  EXPECT_EQ(deserialize_legacy_battery(R"({"enabled":true,"threshold":150,"corner":9})")->threshold, 150);
  expect_text_errors<LegacyBattery>({
      {R"({"enabled":false,"threshold":300,"corner":1})", "invalid value: integer `300`, expected u8 at line 1 column 32"},
      {R"([false,15])", "invalid length 2, expected struct LegacyBattery with 3 elements at line 1 column 10"},
  });
  expect_text_errors<LegacySchedule>({
      {R"({"mode":0,"start":1320})", "missing field `end` at line 1 column 23"},
      {R"({"mode":0.5,"start":1320,"end":420})", "invalid type: floating point `0.5`, expected u32 at line 1 column 11"},
  });
}

// An unknown key fails at once, before any missing field is looked for, at every level.
TEST(StrictRecords, UnknownKeyBeforeMissingFields) {
  expect_text_errors<Snapshot>({
      {R"({"x":1})", "unknown field `x`, expected `v` or `app` at line 1 column 4"},
      {R"({"v":3,"app":)" + kMinimalApp + R"(,"x":1})", "unknown field `x`, expected `v` or `app` at line 1 column " +
                                                          std::to_string(13 + kMinimalApp.size() + 4)},
      {R"({"v":3,"app":{"x":1}})", "unknown field `x`, expected one of `storage`, `crosshair`, `battery`, `night`, `zoom`, "
                                   "`metrics`, `screenfit` at line 1 column 17"},
      {R"({"v":3,"app":{"battery":{"x":0}}})", "unknown field `x`, expected one of `enabled`, `threshold`, `corner` at line 1 column 28"},
      {R"({"v":3,"app":{"night":{"mode":0,"x":0}}})", "unknown field `x`, expected one of `mode`, `start`, `end` at line 1 column 35"},
      {R"({"app":)" + kMinimalApp + "}", "missing field `v` at line 1 column " + std::to_string(7 + kMinimalApp.size() + 1)},
      {R"({"v":3})", "missing field `app` at line 1 column 7"},
      {R"({"v":3,"app":{"storage":{}}})", "missing field `crosshair` at line 1 column 27"},
      {R"({"v":3,"app":{"storage":[]}})", "invalid type: sequence, expected a map at line 1 column 24"},
      {R"({"v":-3,"app":{}})", "invalid value: integer `-3`, expected u32 at line 1 column 7"},
  });
  // The unknown key is refused even when the record's required keys are all there.
  EXPECT_EQ(text_error<LegacySchedule>(R"({"mode":0,"start":1,"end":2,"zzz":null})"),
            "unknown field `zzz`, expected one of `mode`, `start`, `end` at line 1 column 33");
  // Pending is not strict.
  EXPECT_EQ(read_text<Pending>(R"({"future":[1],"account":"a","id":"b","snapshot":{"v":3,"app":)" + kMinimalApp + "}}").id, "b");
}

TEST(CloudRecords, TypeAndLengthTexts) {
  expect_text_errors<Snapshot>({
      {"[3]", "invalid length 1, expected struct Snapshot with 2 elements at line 1 column 3"},
      {"5", "invalid type: integer `5`, expected struct Snapshot at line 1 column 1"},
  });
  expect_text_errors<AppSettings>({{"null", "invalid type: null, expected struct AppSettings at line 1 column 4"}});
  expect_text_errors<Pending>({
      {R"(["a","b"])", "invalid length 2, expected struct Pending with 3 elements at line 1 column 9"},
      {R"("a")", "invalid type: string \"a\", expected struct Pending at line 1 column 3"},
  });
  expect_text_errors<LegacySchedule>({{"[0]", "invalid length 1, expected struct LegacySchedule with 3 elements at line 1 column 3"}});
  expect_text_errors<LegacyBattery>({{"true", "invalid type: boolean `true`, expected struct LegacyBattery at line 1 column 4"}});
}

TEST(AppSettings, OptionalPartsLeftOutWhileAbsent) {
  AppSettings app = read_text<AppSettings>(kMinimalApp);
  EXPECT_FALSE(app.zoom || app.metrics || app.screenfit);
  EXPECT_EQ(serialize_app_settings(app), kMinimalApp);
  EXPECT_EQ(read_text<AppSettings>(R"({"storage":{},"crosshair":{},)" + kFixedParts + R"(,"zoom":null,"metrics":null,"screenfit":null})"),
            app);

  // The array form: four required elements, the last three optional.
  AppSettings from_array = read_text<AppSettings>("[{}, {}, [false,15,1], [0,1320,420]]");
  EXPECT_EQ(from_array, app);
  EXPECT_EQ(text_error<AppSettings>("[{}, {}, [false,15,1]]"),
            "invalid length 3, expected struct AppSettings with 7 elements at line 1 column 22");
  AppSettings with_zoom = read_text<AppSettings>(R"([{}, {}, [false,15,1], [0,1320,420], {"zoom":true}])");
  ASSERT_TRUE(with_zoom.zoom.has_value());
  EXPECT_TRUE(with_zoom.zoom->zoom);
}

TEST(AppSettings, StorageMapAndCrosshairInKeyOrder) {
  AppSettings app = read_text<AppSettings>(
      R"({"storage":{"pylar-vision":{"b":1,"a":[{"d":1,"c":2}]},"pylar-ui":{"x":1},"pylar-ui":{"z":1e2}},)"
      R"("crosshair":{"presets":[],"active":{"size":20,"color":"#00ff88"}},)" +
      kFixedParts + "}");
  EXPECT_EQ(serialize_app_settings(app),
            R"({"storage":{"pylar-ui":{"z":100.0},"pylar-vision":{"a":[{"c":2,"d":1}],"b":1}},)"
            R"("crosshair":{"active":{"color":"#00ff88","size":20},"presets":[]},)" +
                kFixedParts + "}");
}

TEST(Snapshot, WholeCopyRoundTrip) {
  Snapshot copy;
  copy.app.storage["pylar-ui"] = json::Value(json::Object{{"theme", json::Value("dark")}});
  copy.app.crosshair = json::Value(json::Object{});
  copy.app.zoom = visual_capture::default_config();
  copy.app.zoom->lut = color_lut::Lut{"t", 2, {0, 0, 0}, {1, 1, 1}, std::vector<color_lut::Rgb>(8, {0.5f, 0.5f, 0.5f})};
  copy.app.metrics = system_metrics::default_settings();
  copy.app.screenfit = screenfit::Profiles{};
  copy.app.screenfit->entries["cs2.exe"] = {"\\\\.\\DISPLAY1", 1280, 960, 144, 1};

  const std::string text = serialize_snapshot(copy);
  EXPECT_TRUE(text.starts_with(R"({"v":3,"app":{"storage":{"pylar-ui":{"theme":"dark"}},"crosshair":{},)" + kFixedParts +
                               R"(,"zoom":{"zoom":false,"mode":"ellipse",)"))
      << text;
  EXPECT_NE(text.find(R"(,"metrics":{"intervalMs":1000,"pingHost":"1.1.1.1","perCore":false,)"
                      R"("overlay":["frames","cpu","gpu","ram","ping"],"corner":"top-left","backgroundOpacity":86.0,)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("clockScale":1.0,"clockX":null,"clockY":null},"screenfit":{"entries":{"cs2.exe":)"), std::string::npos);
  EXPECT_TRUE(text.ends_with("}}}}}"));
  EXPECT_EQ(*deserialize_snapshot(text), copy);

  Pending pending{"account-1", "0123456789abcdef0123456789abcdef", copy};
  const std::string queued = serialize_pending(pending);
  EXPECT_TRUE(queued.starts_with(R"({"account":"account-1","id":"0123456789abcdef0123456789abcdef","snapshot":{"v":3,)"));
  EXPECT_EQ(*deserialize_pending(queued), pending);
  const std::string without_id = R"({"account":"a","snapshot":{"v":3,"app":)" + kMinimalApp + "}}";
  EXPECT_EQ(text_error<Pending>(without_id), "missing field `id` at line 1 column " + std::to_string(without_id.size()));
}

TEST(Snapshot, PartsAreReadByTheirOwnRecords) {
  const std::string prefix = R"({"v":3,"app":{"storage":{},"crosshair":[],)" + kFixedParts;
  EXPECT_EQ(text_error<Snapshot>(prefix + R"(,"zoom":{"scale":"x"}}})"),
            "invalid type: string \"x\", expected f32 at line 1 column " + std::to_string(prefix.size() + 20));
  EXPECT_EQ(text_error<Snapshot>(prefix + R"(,"metrics":{"overlay":["fps"]}}})"),
            "unknown variant `fps`, expected one of `frames`, `cpu`, `ram`, `gpu`, `gpuTemp`, `vram`, `ping` at line 1 column " +
                std::to_string(prefix.size() + 28));
  EXPECT_EQ(text_error<Snapshot>(prefix + R"(,"screenfit":{}}})"),
            "missing field `entries` at line 1 column " + std::to_string(prefix.size() + 15));
  // A crosshair that is not an object reads; the copy check refuses it later.
  EXPECT_TRUE(read_text<Snapshot>(prefix + "}}").app.crosshair.is_array());
}

TEST(CloudStatus, Text) {
  EXPECT_EQ(serialize_status(CloudStatus{true, false, true, "Копия отправлена"}),
            R"({"pending":true,"busy":false,"hasRollback":true,"message":"Копия отправлена"})");
}

}  // namespace
}  // namespace cloud
