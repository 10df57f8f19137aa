// The slowest-first order of frame times: IEEE total order, descending.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "modules/frames/frame_times.h"

namespace frames {
namespace {

std::vector<uint64_t> bits(const std::vector<double>& values) {
  std::vector<uint64_t> out;
  for (double v : values) out.push_back(std::bit_cast<uint64_t>(v));
  return out;
}

TEST(FrameTimeOrder, SlowestFirst) {
  std::vector<double> times = {16.6, 33.3, 8.3};
  sort_slowest_first(times);
  EXPECT_EQ(times, (std::vector<double>{33.3, 16.6, 8.3}));
}

TEST(FrameTimeOrder, EveryValueHasItsPlace) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> times = {-0.0, 8.3, -nan, 0.0, -inf, nan, -1.5, inf, 1e-300};
  sort_slowest_first(times);
  EXPECT_EQ(bits(times), bits({nan, inf, 8.3, 1e-300, 0.0, -0.0, -1.5, -inf, -nan}));
  EXPECT_TRUE(slower_first(0.0, -0.0));
  EXPECT_FALSE(slower_first(-0.0, 0.0));
  EXPECT_FALSE(slower_first(nan, nan));
  // A signalling NaN sorts next to the quiet ones of its sign: below the quiet NaN, above infinity.
  const double signalling = std::numeric_limits<double>::signaling_NaN();
  EXPECT_TRUE(slower_first(nan, signalling));
  EXPECT_TRUE(slower_first(signalling, inf));
}

}  // namespace
}  // namespace frames
