// The metrics sample: compact payload, the indented metrics export, and the reader of samples the
// page sends back.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <limits>
#include <string>
#include <vector>

#include "records/read.h"
#include "modules/system_metrics/records.h"

namespace {

using records_test::ErrorCase;
using records_test::parse;
using system_metrics::Sample;

// Checks the metrics sample as compact text, inside an indented export and as input. One filled
// record, `collected`, is compared with hand-written expected texts, then serialized and read
// back, so a change to it must be carried into both the compact and the indented constants. The
// sample nests a settings record and a frames record, and errors raised inside them surface
// unchanged through the sample's reader. `read` expects success; `read_error` returns the message,
// or "(read)" if there was none.
std::string read_error(const std::string& text) {
  auto r = system_metrics::sample_from_value(parse(text));
  return r.ok() ? "(read)" : r.error();
}

// On failure the test is marked as failed and goes on with an empty sample, so later checks in the
// same test may fail as a consequence.
Sample read(const std::string& text) {
  auto r = system_metrics::sample_from_value(parse(text));
  EXPECT_TRUE(r.ok()) << text << ": " << r.error();
  return r.ok() ? *r : Sample{};
}

// `gpuLoad`, `cpuTemp` and `pingMessage` are left unset on purpose of coverage: the expected texts
// show the first two as null and the last as an empty string.
Sample collected() {
  Sample s;
  // This value does not fit in 32 bits, so a narrowed timestamp would be caught.
  s.timestamp = 1704067200123;
  s.cpu = 12.5f;
  s.ram = 43.25;
  s.cpuCores = {10, 15.5f};
  s.gpuTemp = 61;
  // The quotes inside the name have to be escaped in the output, and the Cyrillic letters left as
  // they are.
  s.gpuName = "Адаптер \"X\"";
  s.vramUsed = 2147483648.0;
  s.vramTotal = 8589934592.0;
  s.ping = 23.5f;
  // Zero is a present value and is written as 0.0; an unset optional would be written as null.
  s.packetLoss = 0;
  // The middle entry is absent but keeps its place in the list as null, so the entries around it
  // do not shift.
  s.pingHistory = {21.0f, std::nullopt, 23.5f};
  s.ownCpu = 0.75;
  s.sampleMs = 12;
  s.settings.perCore = true;
  // The assignment replaces the whole list, so the expected text has `frames` as its only overlay
  // entry.
  s.settings.overlay = {system_metrics::Field::frames};
  s.frames.running = true;
  s.frames.pid = 77;
  s.frames.target = "game.exe";
  s.frames.fps = 144;
  s.frames.samples = 720;
  return s;
}

const std::string frames_compact =
    R"({"running":true,"autoMode":false,"pid":77,"target":"game.exe","fps":144.0,"frameMs":null,"low1":null,)"
    R"("samples":720,"message":"","needsPermission":false})";

const std::string settings_compact =
    R"({"intervalMs":1000,"pingHost":"1.1.1.1","perCore":true,"overlay":["frames"],)"
    R"("corner":"top-left","backgroundOpacity":86.0,"font":"Segoe UI","fontSize":12.0,"graph":true,)"
    R"("thresholdColors":true,"hideZoom":false,"holdOnly":false,"holdKey":"F12","highlightLow":true,)"
    R"("highlightDrop":true,"dropPercent":25.0,"fpsWarning":60.0,"fpsCritical":30.0,"customX":null,)"
    R"("customY":null,"clockEnabled":false,"clockSeconds":false,"clockDate":false,"clockScale":1.0,)"
    R"("clockX":null,"clockY":null})";

// Built from the two constants above, which must stay defined before it: namespace-scope strings
// in one source file are initialized in order of definition.
const std::string collected_compact =
    R"({"timestamp":1704067200123,"cpu":12.5,"ram":43.25,"cpuCores":[10.0,15.5],"gpuLoad":null,"gpuTemp":61.0,)"
    R"("gpuName":"Адаптер \"X\"","vramUsed":2147483648.0,"vramTotal":8589934592.0,"cpuTemp":null,"ping":23.5,)"
    R"("packetLoss":0.0,"pingHistory":[21.0,null,23.5],"pingMessage":"","ownCpu":0.75,"sampleMs":12,)"
    R"("settings":)" + settings_compact + R"(,"frames":)" + frames_compact + "}";

// The metrics export: an indented array of samples, nested records indented further.
const std::string export_of_one = R"([
  {
    "timestamp": 1704067200123,
    "cpu": 12.5,
    "ram": 43.25,
    "cpuCores": [
      10.0,
      15.5
    ],
    "gpuLoad": null,
    "gpuTemp": 61.0,
    "gpuName": "Адаптер \"X\"",
    "vramUsed": 2147483648.0,
    "vramTotal": 8589934592.0,
    "cpuTemp": null,
    "ping": 23.5,
    "packetLoss": 0.0,
    "pingHistory": [
      21.0,
      null,
      23.5
    ],
    "pingMessage": "",
    "ownCpu": 0.75,
    "sampleMs": 12,
    "settings": {
      "intervalMs": 1000,
      "pingHost": "1.1.1.1",
      "perCore": true,
      "overlay": [
        "frames"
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
    },
    "frames": {
      "running": true,
      "autoMode": false,
      "pid": 77,
      "target": "game.exe",
      "fps": 144.0,
      "frameMs": null,
      "low1": null,
      "samples": 720,
      "message": "",
      "needsPermission": false
    }
  }
])";

TEST(MetricsSample, WrittenCompact) { EXPECT_EQ(system_metrics::serialize_sample(collected()), collected_compact); }

TEST(MetricsSample, NestsInTheIndentedExport) {
  // The array writer has to indent nested records by their real depth, so the sample's keys start
  // at four spaces and those of `settings` at six.
  EXPECT_EQ(json::write_indented(std::vector<Sample>{collected()}), export_of_one);

  // The export written element by element through the sample's own indented writer.
  std::string out;
  json::Writer writer(out, true);
  writer.begin_array();
  // The sample's writer emits only the object. The caller announces the element by its index and
  // then closes the array with the element count, here 0 and 1.
  writer.item(0);
  system_metrics::serialize_sample_pretty(writer, collected());
  writer.end_array(1);
  EXPECT_EQ(out, export_of_one);

  // Two samples read back from the export as they went in.
  Sample second = collected();
  // The second sample differs in time and has an empty frames record, so repeated or swapped
  // entries would not compare equal.
  second.timestamp += 1000;
  second.frames = {};
  auto entries = json::from_value<std::vector<Sample>>(parse(json::write_indented(std::vector<Sample>{collected(), second})));
  // Stops the test on a failed read, because the next line dereferences the result.
  ASSERT_TRUE(entries.ok()) << entries.error();
  EXPECT_EQ(*entries, (std::vector<Sample>{collected(), second}));
}

TEST(MetricsSample, NonFiniteNumbersWrittenAsNull) {
  Sample s = collected();
  s.ram = std::numeric_limits<double>::quiet_NaN();
  s.cpuCores = {12.5f, std::numeric_limits<float>::quiet_NaN()};
  // Covers a non-finite number in four places: a plain member, a plain list, an optional list and
  // an optional member. Only the last two can take the null back.
  s.pingHistory = {std::numeric_limits<float>::infinity(), 3.0f};
  s.gpuTemp = -std::numeric_limits<double>::infinity();
  const std::string text = system_metrics::serialize_sample(s);
  EXPECT_THAT(text, testing::HasSubstr(R"("ram":null,"cpuCores":[12.5,null],)"));
  EXPECT_THAT(text, testing::HasSubstr(R"("gpuTemp":null,)"));
  EXPECT_THAT(text, testing::HasSubstr(R"("pingHistory":[null,3.0],)"));
  // The core loads and `ram` are plain numbers: their null does not read back (cpuCores comes
  // first in key order).
  EXPECT_EQ(read_error(text), "invalid type: null, expected f32");
  s.cpuCores = {12.5f};
  // With the core list repaired, the null in `ram` is reached; the message now names f64, the type
  // of that member.
  EXPECT_EQ(read_error(system_metrics::serialize_sample(s)), "invalid type: null, expected f64");
  s.ram = 50;
  Sample back = read(system_metrics::serialize_sample(s));
  EXPECT_FALSE(back.gpuTemp);
  // The infinite ping and the infinite temperature are still in `s`, yet reading succeeds: each
  // null becomes an absent value, and the list keeps its length of two.
  EXPECT_EQ(back.pingHistory, (std::vector<std::optional<float>>{std::nullopt, 3.0f}));
}

TEST(MetricsSample, ObjectForm) {
  EXPECT_EQ(read(collected_compact), collected());

  // Optional members: null and a missing key both give absent; a missing `frames` the empty snapshot.
  Sample sparse = read(R"({"timestamp":1,"cpu":null,"ram":2,"cpuCores":[],"gpuName":"","pingHistory":[],)"
                       R"("pingMessage":"Некорректный хост","sampleMs":3,"settings":{},"unknown":true})");
  // `cpu` was given as null and the other eight were left out; both cases must end as absent.
  EXPECT_FALSE(sparse.cpu || sparse.gpuLoad || sparse.gpuTemp || sparse.vramUsed || sparse.vramTotal ||
               sparse.cpuTemp || sparse.ping || sparse.packetLoss || sparse.ownCpu);
  EXPECT_EQ(sparse.frames, frames::Snapshot{});
  // An empty settings object is filled from the settings defaults, but the `settings` key itself
  // is required, as the third error case shows.
  EXPECT_EQ(sparse.settings, system_metrics::default_settings());
  EXPECT_EQ(sparse.pingMessage, "Некорректный хост");

  // Faults inside a value come before missing keys: the frames case lacks `timestamp` too, yet the
  // nested `running` is reported. Absent keys are then named in declaration order, which is why
  // `timestamp` precedes the rest. An empty `frames` array is refused, although leaving the key
  // out altogether is accepted.
  for (const ErrorCase& c : std::vector<ErrorCase>{
           {R"({"timestamp":1,"ram":2,"cpuCores":[],"gpuName":"","pingHistory":[],"sampleMs":3,"settings":{}})",
            "missing field `pingMessage`"},
           {R"({"cpuCores":[],"gpuName":""})", "missing field `timestamp`"},
           {R"({"timestamp":1,"ram":2,"cpuCores":[],"gpuName":"","pingHistory":[],"pingMessage":"","sampleMs":3})",
            "missing field `settings`"},
           // Key order decides which fault is reported: gpuName before ram.
           {R"({"ram":"x","gpuName":5})", "invalid type: integer `5`, expected a string"},
           {R"({"timestamp":-1})", "invalid value: integer `-1`, expected u64"},
           {R"({"settings":5})", "invalid type: integer `5`, expected struct Settings"},
           {R"({"settings":{"overlay":["fps"]}})",
            "unknown variant `fps`, expected one of `frames`, `cpu`, `ram`, `gpu`, `gpuTemp`, `vram`, `ping`"},
           {R"({"frames":{"target":"t"}})", "missing field `running`"},
           {R"({"frames":[]})", "invalid length 0, expected struct Snapshot with 10 elements"},
           {"[]", "invalid length 0, expected struct Sample with 18 elements"},
           {"null", "invalid type: null, expected struct Sample"},
       })
    EXPECT_EQ(read_error(c.input), c.error) << c.input;
}

TEST(MetricsSample, ArrayForm) {
  // The bracket is left open so that each check can close it or append more. The seventeenth value
  // is an empty settings array, which reads as the default settings.
  const std::string seventeen =
      R"([1,null,2,[],null,null,"",null,null,null,null,null,[null],"",null,3,[])";
  Sample short_form = read(seventeen + "]");
  // Only the last member may be left off; it becomes the empty snapshot.
  EXPECT_EQ(short_form.frames, frames::Snapshot{});
  EXPECT_EQ(short_form.settings, system_metrics::default_settings());
  EXPECT_EQ(short_form.pingHistory, (std::vector<std::optional<float>>{std::nullopt}));
  EXPECT_EQ(short_form.sampleMs, 3u);

  // The eighteenth value is itself in array form, so the nested record is read by position as
  // well.
  Sample full = read(seventeen + R"(,[true,false,null,"t",null,null,null,0,"m",false]])");
  EXPECT_TRUE(full.frames.running);
  EXPECT_EQ(full.frames.message, "m");

  EXPECT_EQ(read_error(seventeen + R"(,[true,false,null,"t",null,null,null,0,"m",false],1])"),
            "invalid length 19, expected fewer elements in array");
  // Sixteen values end before `settings`, which has no default, so reading stops at index 16.
  EXPECT_EQ(read_error(R"([1,null,2,[],null,null,"",null,null,null,null,null,[],"",null,3])"),
            "invalid length 16, expected struct Sample with 18 elements");
  // An optional member's element is still due in the array form.
  EXPECT_EQ(read_error("[1]"), "invalid length 1, expected struct Sample with 18 elements");
}

}  // namespace
