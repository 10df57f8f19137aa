// The motion engine's status and target replies: every field written, in declaration order.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "modules/generation/records.h"

namespace generation {
namespace {

// Real numbers keep their decimal point even at zero, while counters and sizes are written as
// plain integers.
TEST(GenerationReplies, StatusBeforeAnyMeasurement) {
  // A frame rate not yet measured is 0.0, never null.
  EXPECT_EQ(serialize_status(GenerationStatus{}),
            R"({"running":false,"visible":false,"width":0,"height":0,"frames":0,"submitMs":0.0,"captureAgeMs":0.0,)"
            R"("fps":0.0,"error":0,"message":"","captured":0,"dropped":0,"maxPrepareMs":0.0,"lastDrop":"","originals":0,)"
            R"("generated":0,"inputFps":0.0})");
}

TEST(GenerationReplies, RunningStatus) {
  GenerationStatus status;
  status.running = status.visible = true;
  status.width = 2560;
  status.height = 1440;
  // The largest 64-bit value must come out digit for digit. Passed through a double it would round
  // up to 18446744073709551616.
  status.frames = status.originals = 18446744073709551615u;
  status.submit_ms = 1.25;
  // JSON has no infinity, so this field is written as null.
  status.capture_age_ms = std::numeric_limits<double>::infinity();
  status.fps = status.input_fps = 239.8;
  status.error = -7;
  // The quotes and the line break must be escaped, while the Cyrillic letters stay as they are. In
  // the raw literal below, each backslash is a real character of the output.
  status.message = "Захват \"окна\"\n";
  status.captured = 12;
  status.max_prepare_ms = 1e16;
  EXPECT_EQ(serialize_status(status),
            R"({"running":true,"visible":true,"width":2560,"height":1440,"frames":18446744073709551615,"submitMs":1.25,)"
            R"("captureAgeMs":null,"fps":239.8,"error":-7,"message":"Захват \"окна\"\n","captured":12,"dropped":0,)"
            R"("maxPrepareMs":1e+16,"lastDrop":"","originals":18446744073709551615,"generated":0,"inputFps":239.8})");
}

TEST(GenerationReplies, Targets) {
  // The id is written as a string and the pid as a number. A 64-bit handle could lose digits in a
  // reader that keeps numbers as doubles.
  EXPECT_EQ(serialize_target(GenerationTarget{"6699", 4120, "Игра"}), R"({"id":"6699","pid":4120,"title":"Игра"})");
  EXPECT_EQ(json::write(std::vector<GenerationTarget>{}), "[]");
}

}  // namespace
}  // namespace generation
