// The Focus vignette's record.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "modules/effects/records.h"
#include "records/read.h"

namespace {

using effects::EffectsConfig;
using records_test::ErrorCase;
using records_test::parse;

// Pins the JSON form of the Focus configuration in both directions. Good inputs pass through
// `parse` and `config_from_value` and are compared as whole records, while bad ones go through
// `read_error`, which hands back the message. Written text is compared exactly, so key order and
// the `.0` on whole floats are part of what is held fixed.
const std::string default_text =
    R"({"focus":false,"focusRadius":55.0,"dim":35.0,"shape":"ellipse","x":50.0,"y":50.0,"softness":15.0})";

// A failed read marks the test as failed but does not stop it; the default record is returned so
// the error result is not dereferenced.
EffectsConfig read(const std::string& text) {
  auto r = effects::config_from_value(parse(text));
  EXPECT_TRUE(r.ok()) << text << ": " << r.error();
  return r.ok() ? *r : EffectsConfig{};
}

std::string read_error(const std::string& text) {
  auto r = effects::config_from_value(parse(text));
  return r.ok() ? "(read)" : r.error();
}

TEST(EffectsConfigRecord, DefaultRecord) {
  EXPECT_EQ(effects::serialize_config(effects::default_config()), default_text);
  EXPECT_EQ(read("{}"), effects::default_config());
  // An empty array is a record with no values given, so it yields the defaults just as `{}` does.
  EXPECT_EQ(read("[]"), effects::default_config());
  EXPECT_EQ(effects::serialize_config(read(R"({"focus":true})")),
            R"({"focus":true,"focusRadius":55.0,"dim":35.0,"shape":"ellipse","x":50.0,"y":50.0,"softness":15.0})");
}

TEST(EffectsConfigRecord, ObjectAndArrayForms) {
  const EffectsConfig changed{true, 30, 70, "rectangle", 12.5f, 0, 40};
  EXPECT_EQ(effects::serialize_config(changed),
            R"({"focus":true,"focusRadius":30.0,"dim":70.0,"shape":"rectangle","x":12.5,"y":0.0,"softness":40.0})");
  EXPECT_EQ(read(effects::serialize_config(changed)), changed);
  EXPECT_EQ(read(R"([true,30,70,"rectangle",12.5,0,40])"), changed);

  // Three values: the rest from the default record, the shape included.
  EXPECT_EQ(read("[true,30,10]"), (EffectsConfig{true, 30, 10, "ellipse", 50, 50, 15}));
  // A shape outside the three names is the Focus effect's to refuse, not the reader's.
  EXPECT_EQ(read(R"({"shape":"star"})").shape, "star");

  // The record has seven members, so the first case, with eight values, is refused for its length.
  for (const ErrorCase& c : std::vector<ErrorCase>{
           {R"([true,30,10,"circle",1,2,3,4])", "invalid length 8, expected fewer elements in array"},
           {R"({"shape":5})", "invalid type: integer `5`, expected a string"},
           {R"({"focus":"on"})", "invalid type: string \"on\", expected a boolean"},
           // Key order decides which fault is reported: dim before x.
           {R"({"x":"a","dim":false})", "invalid type: boolean `false`, expected f32"},
           {"true", "invalid type: boolean `true`, expected struct EffectsConfig"},
       })
    EXPECT_EQ(read_error(c.input), c.error) << c.input;
}

TEST(EffectsConfigRecord, NonFiniteNumberWrittenAsNullDoesNotReadBack) {
  EffectsConfig c;
  c.x = std::numeric_limits<float>::infinity();
  const std::string text = effects::serialize_config(c);
  EXPECT_EQ(text, R"({"focus":false,"focusRadius":55.0,"dim":35.0,"shape":"ellipse","x":null,"y":50.0,"softness":15.0})");
  // `x` is a plain float with no absent state, so the null that stood for infinity is a type
  // error, not a fallback to 50.
  EXPECT_EQ(read_error(text), "invalid type: null, expected f32");
}

}  // namespace
