// The pixels in color_preview_cases.json are the engine's CPU reference of the shader; the page's
// Color Studio preview is held to the same file. This keeps the file true to the reference.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/json/json.h"
#include "visual_engine/reference/shader_reference.h"
#include "visual_engine/settings_buffer.h"
#include "build_paths.h"

namespace {

using visual_engine::reference::Cube;
using visual_engine::reference::Picture;

// Reads the whole file into one string before parsing. A parse error is thrown, and gtest reports
// it as a failure of the calling test, so no pixel is ever compared against half-read data.
json::Value read_cases() {
  std::ifstream in(build_paths::color_preview_cases);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = json::parse(text.str());
  if (!parsed) throw std::runtime_error("unreadable cases: " + parsed.error());
  return std::move(*parsed);
}

// The key must be present and hold an array, since the result is dereferenced at once. The
// reference points into the parsed document, which has to outlive it.
const json::Array& array(const json::Value& value, std::string_view key) { return *value.find(key)->as_array(); }
float number(const json::Value& value, std::string_view key) { return value.find(key)->to_f32(); }

// The page's colour values (percent) as the core hands them to the engine: fractions.
VisualParams params_of(const json::Value& values, const json::Value* lut) {
  VisualParams p{};
  // Set before the keys are read, because a case that names no whiteLimit keeps this 1, while the
  // other fields fall back to 0.
  p.whiteLimit = 1;
  const auto fraction = [&](std::string_view key, float& field) {
    // A percentage of 35 becomes 0.35; a key the case leaves out keeps the field as it was.
    if (const json::Value* v = values.find(key)) field = v->to_f32() / 100.0f;
  };
  fraction("sharpness", p.sharpness);
  fraction("haloGuard", p.haloGuard);
  fraction("clarity", p.clarity);
  fraction("shadows", p.shadows);
  fraction("vibrance", p.vibrance);
  fraction("shadowTemperature", p.shadowTemperature);
  fraction("highlightTemperature", p.highlightTemperature);
  fraction("highlights", p.highlights);
  fraction("lutStrength", p.lutStrength);
  fraction("whiteBalance", p.whiteBalance);
  fraction("whiteLimit", p.whiteLimit);
  // Without a table lutSize stays 0, which goes with the null cube the test hands to the
  // reference.
  if (lut) {
    p.lutSize = static_cast<std::uint32_t>(number(*lut, "size"));
    for (int c = 0; c < 3; ++c) {
      p.domainMin[c] = array(*lut, "domainMin")[c].to_f32();
      p.domainMax[c] = array(*lut, "domainMax")[c].to_f32();
    }
  }
  return p;
}

TEST(ColorPreviewReference, TheSharedCasesAreWhatTheReferenceDraws) {
  const json::Value cases = read_cases();
  const auto width = static_cast<std::int32_t>(number(cases, "width"));
  const auto height = static_cast<std::int32_t>(number(cases, "height"));
  const json::Array& rgba = array(cases, "rgba");
  // Four numbers per texel. The loop reads i + 1 and i + 2 unchecked, so a short list has to stop
  // the test here.
  ASSERT_EQ(rgba.size(), static_cast<std::size_t>(width * height * 4));
  Picture picture{width, height, {}};
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    picture.texels.push_back({rgba[i].to_f32() / 255.0f, rgba[i + 1].to_f32() / 255.0f, rgba[i + 2].to_f32() / 255.0f, 1});

  const json::Value& lut = *cases.find("lut");
  Cube cube{static_cast<std::int32_t>(number(lut, "size")), {}};
  for (const json::Value& entry : array(lut, "values")) {
    const json::Array& rgb = *entry.as_array();
    cube.entries.push_back({rgb[0].to_f32(), rgb[1].to_f32(), rgb[2].to_f32()});
  }

  const json::Array& all = array(cases, "cases");
  // Keeps an emptied list from passing with the loop never entered.
  ASSERT_GE(all.size(), 6u);
  for (const json::Value& each : all) {
    const std::string name = *each.find("name")->as_string();
    const bool with_table = *each.find("lut")->as_bool();
    visual_engine::FrameSettings frame;
    frame.width = width;
    frame.height = height;
    // The same with_table flag decides the table size packed here and the cube passed below, so
    // the two can't disagree.
    const auto slots = visual_engine::pack_settings(params_of(*each.find("values"), with_table ? &lut : nullptr), frame);
    for (const json::Value& pixel : array(each, "pixels")) {
      const json::Array& p = *pixel.as_array();
      const int x = static_cast<int>(p[0].to_double()), y = static_cast<int>(p[1].to_double());
      // Samples at the pixel's centre: x = 0 in a picture 4 wide gives 0.125, not the edge at 0.
      const auto drawn = visual_engine::reference::process(slots, picture, with_table ? &cube : nullptr,
                                                           (x + 0.5f) / width, (y + 0.5f) / height);
      // The tolerance is far finer than an 8-bit step (1/255, about 0.004), so the file must hold
      // unrounded results.
      EXPECT_NEAR(drawn.r, p[2].to_double(), 1e-6) << name << " at " << x << "," << y;
      EXPECT_NEAR(drawn.g, p[3].to_double(), 1e-6) << name << " at " << x << "," << y;
      EXPECT_NEAR(drawn.b, p[4].to_double(), 1e-6) << name << " at " << x << "," << y;
    }
  }
}

}  // namespace
