// The zoom settings record, its default record and both readers; the zoom engine's reply records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/record_testing.h"
#include "modules/visual_capture/records.h"

namespace visual_capture {
namespace {

using namespace record_testing;

// The pieces join into one line without spaces, which is compared byte for byte. It fixes the
// order of the members, their camelCase names and the ".0" on whole f32 values, so a change to any
// default or to the field order must be made here as well.
const std::string kDefaultText =
    R"({"zoom":false,"mode":"ellipse","anchor":"center","trigger":"hold","hotkey":"F8","scale":2.0,"width":40.0,)"
    R"("height":45.0,"x":50.0,"y":50.0,"duration":160.0,"sharpness":0.0,"shadows":0.0,"releaseDuration":160.0,)"
    R"("clarity":0.0,"haloGuard":75.0,"vibrance":0.0,"shadowTemperature":0.0,"highlightTemperature":0.0,)"
    R"("highlights":0.0,"lutStrength":0.0,"lut":null,"compareHotkey":"F10","wheelZoom":false,"wheelStep":0.25,)"
    R"("cycleHotkey":"F9","zoomSteps":[1.5,2.0,3.0],"arrowZoom":false,"arrowSpeed":1.0,"borderColor":"#f06469",)"
    R"("borderWidth":0.0,"outsideDim":0.0,"feather":0.0,"lensCrosshair":false,"whiteLimit":100.0,"whiteBalance":0.0,)"
    R"("edgeGlow":0.0})";

// Every field changed from the default, in declaration order.
const std::string kAllFieldsArray =
    R"([true,"rectangle","custom","toggle","Ctrl+F7",3,50,55,10,20,100,30,40,200,50,60,70,-80,90,15,70,)"
    R"(["t",2,[0,0,0],[1,1,1],[[0,0,0],[1,0,0],[0,1,0],[1,1,0],[0,0,1],[1,0,1],[0,1,1],[1,1,1]]],)"
    R"("Mouse4",true,0.5,"Mouse5",[1,2.5],true,2,"#00ff88",4,30,12,true,80,-20,25])";

// The text is checked in both directions, so the writer and the text reader can't drift apart
// together unnoticed.
TEST(ZoomConfig, DefaultRecordText) {
  EXPECT_EQ(serialize_config(default_config()), kDefaultText);
  EXPECT_EQ(*deserialize_zoom_config(kDefaultText), default_config());
}

TEST(ZoomConfig, MissingFieldsComeFromTheDefaultRecord) {
  // Empty forms give the whole default record. The last text holds only members the record doesn't
  // have, and they are skipped whatever their shape, nested lists included.
  for (const char* text : {"{}", "[]", " { } ", R"({"threshold":{"a":[1,2]},"version":3})"})
    EXPECT_EQ(read_both<Config>(text), default_config()) << text;

  Config zoom = default_config();
  zoom.zoom = true;
  EXPECT_EQ(read_both<Config>(R"({"zoom":true})"), zoom);
  zoom.mode = "rectangle";
  // In the array form the position decides the field. Two elements fill `zoom` and `mode`, and the
  // remaining fields keep their defaults.
  EXPECT_EQ(read_both<Config>(R"([true,"rectangle"])"), zoom);

  // A record from before a field existed reads with that field's default.
  Config scale = default_config();
  scale.scale = 3;
  EXPECT_EQ(read_text<Config>(R"({"scale":3})"), scale);
  // An integer is read as an f32 and written back with ".0".
  EXPECT_NE(serialize_config(read_text<Config>(R"({"width":41})")).find(R"("width":41.0,)"), std::string::npos);
  // A list that is present replaces the default list whole.
  EXPECT_TRUE(read_both<Config>(R"({"zoomSteps":[]})").zoom_steps.empty());
}

TEST(ZoomConfig, ArrayFormOfEveryField) {
  // The array has 37 elements, one for each field, in the order of the members in kDefaultText.
  // Moving a field in the record shifts the meaning of every element after it.
  Config all = read_both<Config>(kAllFieldsArray);
  EXPECT_EQ(all.anchor, "custom");
  EXPECT_EQ(all.shadow_temperature, -80.0f);
  ASSERT_TRUE(all.lut.has_value());
  EXPECT_EQ(all.lut->values.size(), 8u);
  EXPECT_EQ(all.zoom_steps, (std::vector<float>{1, 2.5f}));
  EXPECT_EQ(all.edge_glow, 25.0f);
  // Written as an object, it reads back equal.
  EXPECT_EQ(*deserialize_zoom_config(serialize_config(all)), all);
  // The same text goes through the parsed-value reader here, where the line above used the reader
  // that works on text.
  EXPECT_EQ(*config_from_value(*json::parse(serialize_config(all))), all);

  // The closing bracket is replaced by ",0]", which adds a 38th element. The 0 is the last
  // character but one, so its column, counted from 1, is size() - 1.
  const std::string thirty_eight = kAllFieldsArray.substr(0, kAllFieldsArray.size() - 1) + ",0]";
  EXPECT_EQ(text_error<Config>(thirty_eight), "trailing characters at line 1 column " + std::to_string(thirty_eight.size() - 1));
  // The two readers word this differently. The text reader stops at the first character it didn't
  // expect, while the value reader already holds the whole array and can name its length.
  EXPECT_EQ(value_error<Config>(thirty_eight), "invalid length 38, expected fewer elements in array");
}

TEST(ZoomConfig, ReadingErrors) {
  // Columns count from 1 and point at the last character of what was refused. In {"lut":5} the 5
  // is at column 8, and the string "none" in the next row ends at column 13. A duplicate is
  // reported at the closing quote of the second name, and a missing member at the brace that
  // closes its object.
  expect_text_errors<Config>({
      {R"({"lut":5})", "invalid type: integer `5`, expected struct Lut at line 1 column 8"},
      {R"({"lut":"none"})", "invalid type: string \"none\", expected struct Lut at line 1 column 13"},
      {R"({"lut":{"title":"x","size":2,"domainMin":[0,0,0],"domainMax":[1,1,1]}})",
       "missing field `values` at line 1 column 69"},
      {R"({"scale":2,"scale":3})", "duplicate field `scale` at line 1 column 18"},
      {R"({"scale":"2"})", "invalid type: string \"2\", expected f32 at line 1 column 12"},
      {R"({"hotkey":null})", "invalid type: null, expected a string at line 1 column 14"},
      {R"({"zoom":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
      {R"({"zoomSteps":[1,"2"]})", "invalid type: string \"2\", expected f32 at line 1 column 19"},
      {R"({"zoom":true} x)", "trailing characters at line 1 column 15"},
      {"true", "invalid type: boolean `true`, expected struct Config at line 1 column 4"},
  });
  // A parsed value no longer knows where it stood in the text, so these messages carry no line or
  // column. The rows with arrays show the length checks: a table needs its 5 elements, and a
  // domain bound 3 numbers.
  expect_value_errors<Config>({
      {R"({"lut":5})", "invalid type: integer `5`, expected struct Lut"},
      {R"({"lut":["x",2,[0,0,0],[1,1,1]]})", "invalid length 4, expected struct Lut with 5 elements"},
      {R"({"lut":["x",2,[0,0],[1,1,1],[]]})", "invalid length 2, expected an array of length 3"},
      // Members in key order: `hotkey` comes before `scale` whatever the page's order.
      {R"({"scale":"2","hotkey":5})", "invalid type: integer `5`, expected a string"},
      {"null", "invalid type: null, expected struct Config"},
  });
  // The table is optional, so null means that there is none. For `hotkey`, in the errors above,
  // the same null is refused.
  EXPECT_FALSE(read_both<Config>(R"({"lut":null})").lut.has_value());
}

TEST(ZoomConfig, CommandArgument) {
  auto arguments = json::parse(R"({"config":{"scale":"big"}})");
  ASSERT_TRUE(arguments.ok());
  // The reader's own message is kept whole at the end, after a prefix that names the argument and
  // the command.
  EXPECT_EQ(json::argument<Config>(*arguments, "save_zoom_settings", "config").error(),
            "invalid args `config` for command `save_zoom_settings`: invalid type: string \"big\", expected f32");
}

TEST(ZoomConfig, NonFiniteNumbersAreWrittenNull) {
  Config config = default_config();
  // JSON has no form for infinity or NaN, so both are written as null, in a single field and
  // inside a list alike. Such a record doesn't survive a round trip.
  config.scale = std::numeric_limits<float>::infinity();
  config.zoom_steps = {std::numeric_limits<float>::quiet_NaN()};
  const std::string text = serialize_config(config);
  EXPECT_NE(text.find(R"("scale":null,)"), std::string::npos);
  EXPECT_NE(text.find(R"("zoomSteps":[null],)"), std::string::npos);
  // Read back, the null refuses the non-optional field; the error points at its last letter.
  const size_t column = text.find(R"("scale":null)") + std::string(R"("scale":null)").size();
  // find() gives an index from 0, and adding the length of the piece gives the column, from 1, of
  // its last letter. `scale` stands before `zoomSteps`, so its null is met first and is the one
  // reported.
  EXPECT_EQ(text_error<Config>(text), "invalid type: null, expected f32 at line 1 column " + std::to_string(column));
}

TEST(ZoomReplies, StatusTargetsAndPreflight) {
  EXPECT_EQ(serialize_status(VisualStatus{}),
            R"({"running":false,"visible":false,"zooming":false,"frames":0,"fps":0.0,"ageMs":0.0,"scale":0.0,"error":0,"message":""})");
  // The values are given by position, so the order here has to follow the struct. The counters
  // stay whole numbers in the text, fps keeps its fraction, and the NaN age turns into null.
  VisualStatus running{true, true, true, 1234, 143.5, std::numeric_limits<double>::quiet_NaN(), 1.5f, -3, "Capture lost"};
  EXPECT_EQ(serialize_status(running),
            R"({"running":true,"visible":true,"zooming":true,"frames":1234,"fps":143.5,"ageMs":null,"scale":1.5,"error":-3,)"
            R"("message":"Capture lost"})");

  EXPECT_EQ(serialize_target(CaptureTarget{"6699", 4120, "Counter-Strike 2", ""}),
            R"({"id":"6699","pid":4120,"title":"Counter-Strike 2","process":""})");
  EXPECT_EQ(json::write(std::vector<CaptureTarget>{}), "[]");
  EXPECT_EQ(json::write(std::vector<CaptureTarget>{{"1", 2, "a", "a.exe"}, {"3", 4, "b", "b.exe"}}),
            R"([{"id":"1","pid":2,"title":"a","process":"a.exe"},{"id":"3","pid":4,"title":"b","process":"b.exe"}])");

  PreflightReport report{true, true, true, true, true, false, 2560, 1440, "GPU", {"Окно не в фокусе", "Полноэкранный режим"}};
  EXPECT_EQ(serialize_preflight(report),
            R"({"canStart":true,"supported":true,"primary":true,"sdr":true,"borderless":true,"focused":false,)"
            R"("width":2560,"height":1440,"gpu":"GPU","warnings":["Окно не в фокусе","Полноэкранный режим"]})");
}

}  // namespace
}  // namespace visual_capture
