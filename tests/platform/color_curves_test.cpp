// What a CRTC of an X server is given to show a colour matrix and a gamma ramp: the matrix taken
// as three channel curves when its channels do not mix, composed with the 256-entry ramp and the
// CRTC's own original ramp, at the CRTC's size.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/host/x11_display_color.h"

namespace platform::host {
namespace {

ColorMatrix identity_matrix() {
  ColorMatrix m{};
  for (int i = 0; i < 5; ++i) m[i * 5 + i] = 1;
  return m;
}

GammaRamp ramp_of(float gamma) {
  GammaRamp ramp{};
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint16_t>(std::round(std::pow(i / 255.0f, 1 / gamma) * 65535));
    ramp[i] = ramp[256 + i] = ramp[512 + i] = v;
  }
  return ramp;
}

GammaChannels linear(std::size_t size) {
  GammaChannels c;
  for (std::size_t i = 0; i < size; ++i) {
    const auto v = static_cast<std::uint16_t>(std::lround(static_cast<double>(i) * 65535 / (size - 1)));
    c.red.push_back(v);
    c.green.push_back(v);
    c.blue.push_back(v);
  }
  return c;
}

TEST(ChannelCurves, OnlyMatricesWhoseChannelsDoNotMixAreCurves) {
  EXPECT_TRUE(channel_curves(identity_matrix())->identity());

  ColorMatrix warm = identity_matrix();
  warm[0] = 1.28f, warm[6] = 1.03f, warm[12] = 0.72f;  // temperature 100
  warm[20] = warm[21] = warm[22] = 0.05f;              // contrast 150 with brightness 130
  const auto curves = channel_curves(warm);
  ASSERT_TRUE(curves);
  EXPECT_FLOAT_EQ(curves->scale[0], 1.28f);
  EXPECT_FLOAT_EQ(curves->scale[2], 0.72f);
  EXPECT_FLOAT_EQ(curves->offset[1], 0.05f);
  EXPECT_FALSE(curves->identity());

  ColorMatrix alpha = identity_matrix();
  alpha[16] = 0.25f;  // alpha adds to green: an opaque pixel's alpha is 1
  EXPECT_FLOAT_EQ(channel_curves(alpha)->offset[1], 0.25f);

  ColorMatrix near = identity_matrix();
  near[0] = 0.99999994f;  // what single precision leaves of 0.213 + 0.787
  EXPECT_TRUE(channel_curves(near)->identity());

  for (int at : {1, 2, 5, 7, 10, 11}) {
    SCOPED_TRACE(at);
    ColorMatrix mixing = identity_matrix();
    mixing[at] = 0.01f;
    EXPECT_FALSE(channel_curves(mixing));
  }
}

TEST(CrtcRamp, TheNeutralGivesTheOriginalBackExactly) {
  GammaChannels own = linear(1024);
  own.red[5] = 7;  // a calibration that is not a formula
  own.blue.back() = 60000;
  EXPECT_EQ(crtc_ramp(own, ChannelCurves{}, ramp_of(1)), own);
}

TEST(CrtcRamp, TheRampIsResampledToTheCrtcsSize) {
  const GammaRamp ramp = ramp_of(2);
  // 256 entries over a linear original: the ramp itself.
  const GammaChannels same = crtc_ramp(linear(256), ChannelCurves{}, ramp);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(same.red[i], ramp[i]) << i;
  // 511 entries: every second one lands on an entry of the ramp, those between in between.
  const GammaChannels wide = crtc_ramp(linear(511), ChannelCurves{}, ramp);
  ASSERT_EQ(wide.green.size(), 511u);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(wide.green[2 * i], ramp[256 + i]) << i;
  for (int i = 0; i < 255; ++i) {
    ASSERT_GE(wide.green[2 * i + 1], ramp[256 + i]);
    ASSERT_LE(wide.green[2 * i + 1], ramp[256 + i + 1]);
  }
  EXPECT_EQ(wide.blue.front(), 0);
  EXPECT_EQ(wide.blue.back(), 65535);
}

TEST(CrtcRamp, TheCurvesComeFirstAndTheOriginalLast) {
  ColorMatrix warm = identity_matrix();
  warm[0] = 1.28f, warm[12] = 0.72f;
  const ChannelCurves curves = *channel_curves(warm);
  const GammaChannels shown = crtc_ramp(linear(256), curves, ramp_of(1));
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(shown.red[i], std::lround(std::min(1.0, double{1.28f} * i / 255) * 65535)) << i;
    ASSERT_EQ(shown.green[i], i * 257) << i;
    ASSERT_EQ(shown.blue[i], std::lround(double{0.72f} * i / 255 * 65535)) << i;
  }

  // Over an original that halves every value, the Vision ramp is read first and then halved.
  GammaChannels half = linear(256);
  for (auto* channel : {&half.red, &half.green, &half.blue}) {
    for (auto& v : *channel) v = static_cast<std::uint16_t>(v / 2);
  }
  const GammaRamp ramp = ramp_of(2);
  const GammaChannels over = crtc_ramp(half, ChannelCurves{}, ramp);
  for (int i = 0; i < 256; ++i) {
    const double place = ramp[i] / 65535.0 * 255;
    const auto below = static_cast<std::size_t>(place);
    const double expected = below >= 255 ? half.red[255]
                                         : half.red[below] + (half.red[below + 1] - half.red[below]) * (place - below);
    ASSERT_EQ(over.red[i], std::lround(expected)) << i;
  }
}

}  // namespace
}  // namespace platform::host
