// The program's renderer under the worker: the frame loop hands over what it presents and never
// waits for the drawing, which takes the newest present and holds it to the CPU reference.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "motion_engine/simulated_game.h"
#include "motion_engine/worker.h"

namespace {

using namespace motion_engine;
using namespace std::chrono_literals;

template <class F>
bool within_a_while(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;  // the CPU driver under the sanitizers
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

int worst_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (i % 4 != 3) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

struct ProgramRendering : testing::Test {
  ProgramRendering()
      : game(640, 480, std::make_unique<host::ProgramMotionRenderer>([this](const std::string& reason) {
               reasons.push_back(reason);
             })) {
    game.host.capture().set_painter(host::panning_pattern);
  }
  host::ProgramMotionRenderer& renderer() { return *game.host.program_renderer(); }

  std::vector<std::string> reasons;  // before the game: the renderer's thread may tell it to the end
  MotionGame game;
  Engine engine;
};

TEST_F(ProgramRendering, TheLoopPresentsWithoutWaitingAndTheNewestPresentIsDrawnAsTheReferenceDraws) {
  MotionWorker worker(engine, game.host.port(), game.args(2));
  ASSERT_TRUE(worker.set_up());
  EXPECT_FALSE(renderer().last_present());
  ASSERT_TRUE(within_a_while([&] { return renderer().drawing(); })) << "no device opened";
  engine.activate();

  // Twelve presents, one pass after the other, while the device draws on its own thread at its
  // own pace: the loop never waits for it, so it presents all of them.
  for (int i = 0; i < 20000 && game.gpu().snapshot().presents < 12; ++i) ASSERT_TRUE(worker.pass());
  const auto snapshot = game.gpu().snapshot();
  ASSERT_EQ(snapshot.presents, 12u);
  EXPECT_LE(renderer().draws(), 12u);

  // The last present is the one drawn in the end, whatever was dropped on the way.
  ASSERT_TRUE(within_a_while([&] {
    const auto present = renderer().last_present();
    return present && present->current.pixels == snapshot.last_copied;
  }));
  const host::DrawnMotionPresent present = *renderer().last_present();
  ASSERT_TRUE(present.with_flow);
  ASSERT_TRUE(present.previous.pixels);
  EXPECT_NE(*present.previous.pixels, *present.current.pixels) << "the pan moved nothing";
  EXPECT_EQ(game.gpu().back_buffer(), present.picture);

  // The blur on the reference, over the same frames and the flow the device found: every channel
  // of every pixel within 3/255 (8-bit storage and the driver's filtering).
  namespace ref = reference;
  const ref::Texture current = ref::Texture::from_bytes(ref::mip_chain(present.current.pixels->data(), 640, 480, 640));
  const ref::Texture previous =
      ref::Texture::from_bytes(ref::mip_chain(present.previous.pixels->data(), 640, 480, 640));
  const auto blurred = ref::blur_pass(current, previous, present.flow, unpack(present.blur), 640, 480);
  EXPECT_LE(worst_difference(present.picture, blurred), 3);
  EXPECT_GT(worst_difference(present.picture, *present.current.pixels), 8) << "no blur";

  // The flow as the reference's four passes find it, but where a near tie in the search went the
  // other way (block matching over smooth content has many), and in the middle it is the pan.
  ref::Texture flow;
  for (int k = 0; k < 4; ++k) {
    const int shift = worker.base() + 3 - k;
    flow = ref::flow_pass(current, previous, flow, unpack(present.flows[static_cast<std::size_t>(k)]), 640 >> shift,
                          480 >> shift);
  }
  ASSERT_EQ(present.flow.levels.size(), 1u);
  const auto& drawn = present.flow.levels[0];
  ASSERT_EQ(drawn.texels.size(), flow.levels[0].texels.size());
  std::size_t off = 0;
  for (std::size_t i = 0; i < drawn.texels.size(); ++i) {
    const auto &g = drawn.texels[i], &c = flow.levels[0].texels[i];
    if (std::fabs(g[0] - c[0]) * 640 > 0.05f || std::fabs(g[1] - c[1]) * 480 > 0.05f || std::fabs(g[3] - c[3]) > 0.02f) ++off;
  }
  EXPECT_LE(off * 100, drawn.texels.size() * 20) << off << " of " << drawn.texels.size() << " texels off";
  const auto& middle = drawn.texels[drawn.texels.size() / 2 + static_cast<std::size_t>(drawn.width) / 2];
  const double frames_apart = std::round(-middle[0] * 640 / host::pan_pixels);
  EXPECT_GE(frames_apart, 1);
  EXPECT_NEAR(middle[0] * 640, -host::pan_pixels * frames_apart, 0.05);
  EXPECT_NEAR(middle[1] * 480, 0, 0.05);
  EXPECT_GT(middle[3], 0.5f);

  // The end lets go at once; the next start begins without a picture.
  worker.clean_up();
  EXPECT_FALSE(renderer().drawing());
  MotionWorker next(engine, game.host.port(), game.args(2));
  ASSERT_TRUE(next.set_up());
  EXPECT_FALSE(renderer().last_present());
  next.clean_up();
  EXPECT_TRUE(reasons.empty()) << reasons.front();
}

// Where the pictures go to the screen: each drawn picture is read from the device straight into
// the buffer the sink gives, and the last present keeps none beside it.
TEST_F(ProgramRendering, WithoutKeptPicturesEachDrawnPictureIsReadIntoTheSinksBufferAsTheReferenceDraws) {
  std::mutex mutex;
  std::vector<std::uint8_t> screen;
  std::uint64_t sunk = 0;
  renderer().keep_pictures(false);
  renderer().set_drawn_sink([&](std::int32_t width, std::int32_t height, const std::function<void(std::uint8_t*)>& read) {
    std::lock_guard lock(mutex);
    screen.assign(static_cast<std::size_t>(width) * height * 4, 0);
    read(screen.data());
    ++sunk;
  });
  MotionWorker worker(engine, game.host.port(), game.args(2));
  ASSERT_TRUE(worker.set_up());
  ASSERT_TRUE(within_a_while([&] { return renderer().drawing(); })) << "no device opened";
  engine.activate();
  for (int i = 0; i < 20000 && game.gpu().snapshot().presents < 6; ++i) ASSERT_TRUE(worker.pass());
  const auto snapshot = game.gpu().snapshot();
  ASSERT_EQ(snapshot.presents, 6u);
  ASSERT_TRUE(within_a_while([&] {
    const auto present = renderer().last_present();
    std::lock_guard lock(mutex);
    return present && present->current.pixels == snapshot.last_copied && sunk == present->number;
  }));
  const host::DrawnMotionPresent present = *renderer().last_present();
  EXPECT_TRUE(present.picture.empty());
  ASSERT_TRUE(present.with_flow);
  namespace ref = reference;
  const ref::Texture current = ref::Texture::from_bytes(ref::mip_chain(present.current.pixels->data(), 640, 480, 640));
  const ref::Texture previous =
      ref::Texture::from_bytes(ref::mip_chain(present.previous.pixels->data(), 640, 480, 640));
  const auto blurred = ref::blur_pass(current, previous, present.flow, unpack(present.blur), 640, 480);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(screen.size(), blurred.size());
    EXPECT_LE(worst_difference(screen, blurred), 3);
    EXPECT_GT(worst_difference(screen, *present.current.pixels), 8) << "no blur";
  }
  worker.clean_up();
  renderer().set_drawn_sink(nullptr);
  EXPECT_TRUE(reasons.empty()) << reasons.front();
}

}  // namespace
