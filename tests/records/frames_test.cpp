// The frame-rate status record.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "modules/frames/records.h"
#include "records/read.h"

namespace {

using frames::Snapshot;
using records_test::ErrorCase;
using records_test::parse;

// Checks the frame-rate snapshot as compact text, as indented text and as input in object or array
// form. `measuring` supplies one filled snapshot that the writer and reader tests share, so a
// change to it must be matched in the expected texts. Reading goes through `parse` and
// `deserialize_fps_status`; `read` expects success, while `read_error` returns the message, or
// "(read)" when no error came.
std::string read_error(const std::string& text) {
  auto r = frames::deserialize_fps_status(parse(text));
  return r.ok() ? "(read)" : r.error();
}

// The empty snapshot returned after a failure lets the remaining checks run, with the failure
// already recorded against the input text.
Snapshot read(const std::string& text) {
  auto r = frames::deserialize_fps_status(parse(text));
  EXPECT_TRUE(r.ok()) << text << ": " << r.error();
  return r.ok() ? *r : Snapshot{};
}

Snapshot measuring() {
  Snapshot s;
  s.running = true;
  s.autoMode = true;
  s.pid = 4242;
  s.target = "game.exe";
  s.fps = 60;
  // This double needs all 17 significant digits to read back equal, so it shows that the writer
  // does not round.
  s.frameMs = 16.666666666666668;
  s.low1 = 48.5;
  s.samples = 300;
  s.message = "Авто-FPS · активное окно · PresentMon / ETW";
  s.needsPermission = false;
  return s;
}

TEST(FrameSnapshot, WrittenCompactAndIndented) {
  // In an empty snapshot the absent optional figures are written as null instead of being left
  // out, so the key set stays the same.
  EXPECT_EQ(frames::serialize_fps_status(Snapshot{}),
            R"({"running":false,"autoMode":false,"pid":null,"target":"","fps":null,"frameMs":null,"low1":null,)"
            R"("samples":0,"message":"","needsPermission":false})");
  EXPECT_EQ(frames::serialize_fps_status(measuring()),
            R"({"running":true,"autoMode":true,"pid":4242,"target":"game.exe","fps":60.0,"frameMs":16.666666666666668,)"
            R"("low1":48.5,"samples":300,"message":"Авто-FPS · активное окно · PresentMon / ETW","needsPermission":false})");

  std::string indented;
  // The writer appends to `indented` by reference, and the second argument selects the indented
  // layout.
  json::Writer writer(indented, true);
  frames::serialize_fps_status_pretty(writer, measuring());
  EXPECT_EQ(indented, R"({
  "running": true,
  "autoMode": true,
  "pid": 4242,
  "target": "game.exe",
  "fps": 60.0,
  "frameMs": 16.666666666666668,
  "low1": 48.5,
  "samples": 300,
  "message": "Авто-FPS · активное окно · PresentMon / ETW",
  "needsPermission": false
})");
}

TEST(FrameSnapshot, NonFiniteFiguresWrittenAsNull) {
  Snapshot s = measuring();
  s.fps = std::numeric_limits<double>::infinity();
  s.frameMs = std::numeric_limits<double>::quiet_NaN();
  const std::string text = frames::serialize_fps_status(s);
  EXPECT_NE(text.find(R"("fps":null,"frameMs":null,"low1":48.5,)"), std::string::npos) << text;
  // Optional figures: the nulls read back as absent.
  Snapshot back = read(text);
  // Infinity and NaN are lost on the way: both come back as no figure at all, while the finite
  // `low1` beside them survives.
  EXPECT_FALSE(back.fps || back.frameMs);
  EXPECT_EQ(back.low1, 48.5);
}

TEST(FrameSnapshot, ObjectForm) {
  EXPECT_EQ(read(frames::serialize_fps_status(measuring())), measuring());

  // Only the required keys are given, plus an unknown `x` that is skipped. `autoMode` falls back
  // to false and the four optional figures to absent.
  Snapshot minimal = read(R"({"running":true,"target":"t","samples":7,"message":"m","needsPermission":true,"x":[1]})");
  EXPECT_FALSE(minimal.autoMode);
  EXPECT_FALSE(minimal.pid || minimal.fps || minimal.frameMs || minimal.low1);
  EXPECT_EQ(minimal.samples, 7u);
  EXPECT_TRUE(minimal.needsPermission);

  // Missing fields are reported in declaration order: with only `running` and `message` present,
  // `target` is named before `samples`. A bad value is reported ahead of a missing key, so `pid`
  // -1 wins although `target` is absent too. 4294967296 is one above the largest u32.
  for (const ErrorCase& c : std::vector<ErrorCase>{
           {R"({"target":"t","samples":7,"message":"m","needsPermission":true})", "missing field `running`"},
           {R"({"running":true,"message":"m"})", "missing field `target`"},
           {R"({"running":true,"target":"t","samples":7,"message":"m"})", "missing field `needsPermission`"},
           {R"({"running":true,"pid":-1})", "invalid value: integer `-1`, expected u32"},
           {R"({"running":true,"pid":4294967296})", "invalid value: integer `4294967296`, expected u32"},
           {R"({"running":true,"samples":1.5})", "invalid type: floating point `1.5`, expected u64"},
           // Key order decides which fault is reported: fps before target.
           {R"({"target":1,"fps":"x"})", "invalid type: string \"x\", expected f64"},
           {R"("running")", "invalid type: string \"running\", expected struct Snapshot"},
       })
    EXPECT_EQ(read_error(c.input), c.error) << c.input;
}

TEST(FrameSnapshot, ArrayForm) {
  EXPECT_EQ(read(R"([true,true,4242,"game.exe",60,16.666666666666668,48.5,300,)"
                 R"("Авто-FPS · активное окно · PresentMon / ETW",false])"),
            measuring());
  // The length in the message is the position where reading stopped. For `[true]` index 1 is
  // filled by the default of `autoMode`, then index 2 has no `pid`, which gives length 2. Nine
  // values stop at index 9, `needsPermission`.
  for (const ErrorCase& c : std::vector<ErrorCase>{
           // autoMode has a default, pid (optional without one) must be there.
           {"[true]", "invalid length 2, expected struct Snapshot with 10 elements"},
           {R"([true,false,null,"t",null,null,null,0,"m"])", "invalid length 9, expected struct Snapshot with 10 elements"},
           {R"([true,false,null,"t",null,null,null,0,"m",false,1])", "invalid length 11, expected fewer elements in array"},
       })
    EXPECT_EQ(read_error(c.input), c.error) << c.input;
}

}  // namespace
