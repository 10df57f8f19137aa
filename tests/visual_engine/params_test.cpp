/*
 * Checks the plain-data settings record and the two functions that judge it. Layout tests compare
 * its size and field offsets with what C reports and with fixed byte positions. A table of cases
 * then changes one default record at a time and checks the verdict of visual_params_valid, and a
 * last test does the same for visual_params_have_effect. Each check starts from
 * default_visual_params(), so the expected results depend on those defaults as well as on the
 * functions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "visual_engine/default_params.h"
#include "visual_engine/visual_engine.h"

// C linkage keeps these names unmangled, so definitions compiled as C can link here and report the
// layout a C compiler computes.
extern "C" size_t visual_params_size_seen_from_c(void);
extern "C" size_t visual_status_message_offset_seen_from_c(void);

namespace {

// Different padding or field widths between the languages would move these numbers. For the status
// record only the offset of message is compared, which covers the space taken by everything before
// it.
TEST(VisualParamsLayout, CAndCppAgree) {
  EXPECT_EQ(visual_params_size_seen_from_c(), sizeof(VisualParams));
  EXPECT_EQ(visual_status_message_offset_seen_from_c(), offsetof(VisualStatusRecord, message));
}

TEST(VisualParamsLayout, FieldsSitAtTheirByteOffsets) {
  // The core and the engine exchange the record as bytes: write through the fields, read the bytes.
  VisualParams p = default_visual_params();
  // Only these three fields are written; the other values expected below are the defaults, so
  // changing a default such as scale fails this test too.
  p.edgeGlow = 0.25f;
  p.lutSize = 17;
  p.borderRgb[2] = 0.5f;
  unsigned char bytes[sizeof p];
  std::memcpy(bytes, &p, sizeof p);
  // Copying four bytes out avoids reading the byte array through a pointer of another type, which
  // C++ does not allow.
  auto word = [&](size_t offset) { std::uint32_t w; std::memcpy(&w, bytes + offset, 4); return w; };
  auto real = [&](size_t offset) { float f; std::memcpy(&f, bytes + offset, 4); return f; };
  EXPECT_EQ(word(4), 1u);      // mode
  EXPECT_EQ(word(16), 0x77u);  // hotkeyVk
  EXPECT_EQ(real(24), 2.0f);   // scale
  EXPECT_EQ(real(116), 1.5f);  // steps[0]
  EXPECT_EQ(real(124), 3.0f);  // steps[2]
  EXPECT_EQ(word(136), 17u);   // lutSize
  EXPECT_EQ(real(160), 1.0f);  // domainMax blue
  // Array elements are four bytes apart: blue is index 2, so borderRgb starts at 180 - 2 * 4 =
  // 172.
  EXPECT_EQ(real(180), 0.5f);  // borderRgb blue
  EXPECT_EQ(real(208), 0.25f); // edgeGlow
}

struct Case {
  // Becomes the suffix of the generated test's name, so it must be unique in the table and hold
  // only letters, digits and underscores.
  const char* name;
  std::function<void(VisualParams&)> change;
  bool valid;
};

class VisualParamsValid : public testing::TestWithParam<Case> {};

TEST_P(VisualParamsValid, Verdict) {
  VisualParams p = default_visual_params();
  GetParam().change(p);
  EXPECT_EQ(visual_params_valid(&p), GetParam().valid ? 1 : 0);
}

// NaN compares false with every number, so a check that only asks whether a value is below the
// minimum or above the maximum would let it through.
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_value = std::numeric_limits<float>::infinity();

// Limits are mostly probed from both sides: lutSize passes at 2 and 33 and fails at 1 and 34. Some
// rules depend on another field: an empty domain range fails only with a table, and steps[2] = 7
// passes when stepCount is 2, because only indexes 0 and 1 are in use.
INSTANTIATE_TEST_SUITE_P(
    Cases, VisualParamsValid,
    testing::Values(
        Case{"defaults", [](VisualParams&) {}, true},
        Case{"lut_size_1", [](VisualParams& p) { p.lutSize = 1; }, false},
        Case{"lut_size_2", [](VisualParams& p) { p.lutSize = 2; }, true},
        Case{"lut_size_33", [](VisualParams& p) { p.lutSize = 33; }, true},
        Case{"lut_size_34", [](VisualParams& p) { p.lutSize = 34; }, false},
        Case{"narrow_domain_with_table", [](VisualParams& p) { p.lutSize = 2; p.domainMax[1] = 0; }, false},
        Case{"narrow_domain_without_table", [](VisualParams& p) { p.domainMax[1] = 0; }, true},
        Case{"domain_nan", [](VisualParams& p) { p.domainMin[0] = nan_value; }, false},
        Case{"hotkey_0", [](VisualParams& p) { p.hotkeyVk = 0; }, false},
        Case{"hotkey_254", [](VisualParams& p) { p.hotkeyVk = 254; }, true},
        Case{"hotkey_255", [](VisualParams& p) { p.hotkeyVk = 255; }, false},
        Case{"hotkey_mods_8", [](VisualParams& p) { p.hotkeyMods = 8; }, false},
        Case{"no_compare_no_cycle_key", [](VisualParams& p) { p.compareVk = 0; p.cycleVk = 0; }, true},
        Case{"cycle_255", [](VisualParams& p) { p.cycleVk = 255; }, false},
        Case{"step_count_0", [](VisualParams& p) { p.stepCount = 0; }, true},
        Case{"step_count_6", [](VisualParams& p) { p.stepCount = 6; }, false},
        Case{"unused_step_ignored", [](VisualParams& p) { p.stepCount = 2; p.steps[2] = 7; }, true},
        Case{"used_step_out_of_range", [](VisualParams& p) { p.steps[1] = 0.5f; }, false},
        Case{"mode_3", [](VisualParams& p) { p.mode = 3; }, false},
        Case{"anchor_4", [](VisualParams& p) { p.anchor = 4; }, false},
        Case{"scale_nan", [](VisualParams& p) { p.scale = nan_value; }, false},
        Case{"feather_infinite", [](VisualParams& p) { p.feather = inf_value; }, false},
        Case{"scale_5", [](VisualParams& p) { p.scale = 5; }, true},
        Case{"scale_above_5", [](VisualParams& p) { p.scale = 5.01f; }, false},
        Case{"width_below_015", [](VisualParams& p) { p.width = 0.14f; }, false},
        Case{"wheel_step_0_engine_allows", [](VisualParams& p) { p.wheelStep = 0; }, true},
        Case{"white_limit_0_engine_allows", [](VisualParams& p) { p.whiteLimit = 0; }, true},
        Case{"outside_dim_above", [](VisualParams& p) { p.outsideDim = 0.86f; }, false},
        Case{"white_balance_below", [](VisualParams& p) { p.whiteBalance = -1.01f; }, false},
        Case{"border_rgb_above", [](VisualParams& p) { p.borderRgb[1] = 1.1f; }, false},
        Case{"arrow_zoom_2", [](VisualParams& p) { p.arrowZoom = 2; }, false},
        Case{"wheel_zoom_2", [](VisualParams& p) { p.wheelZoom = 2; }, false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(VisualParamsValid, NullIsInvalid) { EXPECT_EQ(visual_params_valid(nullptr), 0); }

TEST(VisualParamsHaveEffect, EachEffectCountsAndTheLensDoesNot) {
  VisualParams base = default_visual_params();
  EXPECT_EQ(visual_params_have_effect(&base), 0);  // halo guard, geometry and keys do not count
  const std::function<void(VisualParams&)> effects[] = {
      [](VisualParams& p) { p.sharpness = 0.5f; },  [](VisualParams& p) { p.shadows = 0.1f; },
      [](VisualParams& p) { p.clarity = 0.1f; },    [](VisualParams& p) { p.vibrance = 0.1f; },
      [](VisualParams& p) { p.shadowTemperature = -0.2f; },
      [](VisualParams& p) { p.highlightTemperature = 0.2f; },
      [](VisualParams& p) { p.highlights = 0.1f; }, [](VisualParams& p) { p.whiteLimit = 0.8f; },
      [](VisualParams& p) { p.whiteBalance = -0.1f; }, [](VisualParams& p) { p.edgeGlow = 1; },
      [](VisualParams& p) { p.lutSize = 2; p.lutStrength = 0.5f; }};
  // A fresh copy for each entry shows that the effect counts alone; on a shared record the first
  // one would hide the rest.
  for (const auto& set : effects) {
    VisualParams p = base;
    set(p);
    EXPECT_EQ(visual_params_have_effect(&p), 1);
  }
  // A table needs both a size and a strength to count: each is set alone here and gives 0, while
  // the last entry above sets both and gives 1.
  VisualParams table_without_strength = base;
  table_without_strength.lutSize = 17;
  EXPECT_EQ(visual_params_have_effect(&table_without_strength), 0);
  VisualParams strength_without_table = base;
  strength_without_table.lutStrength = 1;
  EXPECT_EQ(visual_params_have_effect(&strength_without_table), 0);
  // A whiteLimit of 0 means no ceiling, so it does not count, whereas 0.8 in the list above does.
  VisualParams ceiling_zero = base;
  ceiling_zero.whiteLimit = 0;
  EXPECT_EQ(visual_params_have_effect(&ceiling_zero), 0);
}

}  // namespace
