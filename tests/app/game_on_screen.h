#pragma once
// The stand-in game on a 320 x 180 screen with the program started beside it, for the zoom lens's
// desktop tests: its lists, its status, the settings of its last present, the display's pointer,
// and the screen against the CPU reference's lens of the game's frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "modules/fps_broker/channel.h"
#include "platform/keyboard.h"
#include "shell/client.h"
#include "visual_engine/reference/shader_reference.h"
#include "visual_engine/settings_buffer.h"
// last: the X headers' macros meet none of the above
#include "app/game_window.h"

namespace app_test {

namespace zoom_ref = visual_engine::reference;
inline constexpr int kWidth = 320, kHeight = 180;

inline bool listed(const json::Value& list, const std::string& key, const json::Value& value) {
  if (!list.as_array()) return false;
  for (const json::Value& entry : *list.as_array())
    if (member(entry, key) == value) return true;
  return false;
}

struct GameOnScreen : Desktop {
  void SetUp() override {
    Desktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(DisplayWidth(display, DefaultScreen(display)), kWidth) << "run through tests/shell/xvfb-openbox-small-session";
    game = std::make_unique<StandInGame>("Стенд: игра", kWidth, kHeight, 30);
    ASSERT_GT(game->pid(), 0);
    ASSERT_TRUE(eventually([&] { return (window = window_of_process(display, game->pid())) != 0; }))
        << game_window_absence(display, game->pid());
    app = start({"--tray"});
    ASSERT_TRUE(app->wait_ready()) << app->standard_error();
    ASSERT_TRUE(main.open(app->port(), shell_test::token_of(*member(app->window("main"), "url").as_string())));
  }
  void TearDown() override {
    if (app) {
      EXPECT_EQ(app->quit(), 0);
    }
    game.reset();
    Desktop::TearDown();
  }
  json::Value call(const char* name, json::Object args = {}) {
    auto reply = main.call(name, std::move(args));
    if (!reply.ok) throw std::runtime_error(std::string(name) + ": " + json::write(reply.value));
    return reply.value;
  }
  json::Value status(const char* key) { return member(call("get_visual_capture_status"), key); }
  std::optional<visual_engine::SettingsSlots> last_settings() {
    const json::Value answer = app->control(json::Object{{"op", "zoom_last_settings"}});
    if (!answer.as_object()) return std::nullopt;
    const std::string bytes = fps_broker::base64_decode(*member(answer, "settings").as_string()).value();
    visual_engine::SettingsSlots slots{};
    if (bytes.size() != sizeof slots) return std::nullopt;
    std::memcpy(slots.data(), bytes.data(), bytes.size());
    return slots;
  }
  void point_at(int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
  }
  // The screen is the lens drawn by the reference from one of the game's frames, over the game
  // showing that frame or its neighbour (`put` lays the lens over the game as the screen shows
  // it): the worst difference of the best match.
  using Put = std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& lens,
                                                      const std::vector<std::uint8_t>& game)>;
  int lens_difference(const std::vector<std::uint8_t>& screen, const visual_engine::SettingsSlots& settings,
                      const Put& put = over) {
    int best = 255;
    for (int k = 0; k < game_window::period; ++k) {
      const auto source = game_window::frame(static_cast<std::uint64_t>(k), kWidth, kHeight);
      const zoom_ref::Picture picture = zoom_ref::Picture::from_bgra(kWidth, kHeight, source);
      const zoom_ref::Picture drawn = zoom_ref::draw(settings, picture, nullptr, kWidth, kHeight);
      std::vector<std::uint8_t> lens(source.size());
      for (std::size_t i = 0; i < drawn.texels.size(); ++i) {
        const auto t = drawn.texels[i];
        const float c[4] = {t.b, t.g, t.r, t.a};
        for (int j = 0; j < 4; ++j)
          lens[i * 4 + j] = static_cast<std::uint8_t>(std::lround(std::clamp(c[j], 0.0f, 1.0f) * 255));
      }
      for (int below : {k, (k + 1) % game_window::period, (k + game_window::period - 1) % game_window::period}) {
        const auto shown = put(lens, game_window::frame(static_cast<std::uint64_t>(below), kWidth, kHeight));
        best = std::min(best, worst_colour_difference(screen, shown));
      }
    }
    return best;
  }

  // How far the screen is from every frame of the game: a lens shows when it is far.
  static int game_difference(const std::vector<std::uint8_t>& screen) {
    int best = 255;
    for (int k = 0; k < game_window::period; ++k)
      best = std::min(best, worst_colour_difference(screen, game_window::frame(static_cast<std::uint64_t>(k), kWidth, kHeight)));
    return best;
  }

  std::unique_ptr<StandInGame> game;
  ::Window window = 0;
  std::unique_ptr<Pylarix> app;
  shell_test::Channel main;
};

}  // namespace app_test
