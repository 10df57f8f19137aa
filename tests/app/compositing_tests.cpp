// The real executable on a desktop that has no compositing manager (a bare X session): it says
// what is wrong and what to do, the crosshair shows only what it draws, and the Focus overlay,
// which would black out the screen, stays hidden with the reason on the Focus page; once a
// compositing manager comes, the overlays are see-through windows again.

#include "app/desktop.h"

#include <map>

#include "app/window_host.h"
#include "shell/client.h"

namespace app_test {
namespace {

// xcompmgr on the display for as long as it lives.
class Compositor {
 public:
  Compositor() {
    char program[] = "xcompmgr";
    char* argv[] = {program, nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, program, &files, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
  }
  ~Compositor() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // It owns the screen's compositing-manager selection.
  bool running(Display* display) const {
    return pid_ > 0 && eventually([&] { return compositing(display); });
  }
  static bool compositing(Display* display) {
    return XGetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False)) != None;
  }

 private:
  pid_t pid_ = -1;
};

// The window's bounding shape: its rectangles.
std::vector<XRectangle> bounding(Display* display, ::Window w) {
  int count = 0, ordering = 0;
  std::vector<XRectangle> out;
  if (XRectangle* rects = XShapeGetRectangles(display, w, ShapeBounding, &count, &ordering)) {
    out.assign(rects, rects + count);
    XFree(rects);
  }
  return out;
}

bool whole(const std::vector<XRectangle>& shape, unsigned width, unsigned height) {
  return shape.size() == 1 && shape[0].x == 0 && shape[0].y == 0 && shape[0].width == width &&
         shape[0].height == height;
}

json::Object focus_on() {
  return json::Object{{"focus", true},  {"focusRadius", 55.0}, {"dim", 35.0}, {"shape", "ellipse"},
                      {"x", 50.0},      {"y", 50.0},           {"softness", 15.0}};
}

TEST_F(Desktop, WithoutACompositorOverlaysShowOnlyWhatTheyDrawAndFocusStaysHidden) {
  ASSERT_FALSE(Compositor::compositing(display)) << "run through tests/shell/xvfb-openbox-bare-session";
  auto app = start({"--tray"});
  ASSERT_TRUE(app->wait_ready()) << app->standard_error();
  EXPECT_TRUE(eventually([&] { return count_of(app->standard_output(), std::string(app::kNoCompositorAdvice)) == 1; }))
      << app->standard_output();
  shell_test::Channel main;
  ASSERT_TRUE(main.open(app->port(), shell_test::token_of(*member(app->window("main"), "url").as_string())));

  // The crosshair: a shape from its drawn lines, far less than its 400 x 400 square.
  ASSERT_TRUE(main.call("experience_set", json::Object{{"mode", "story"}}).ok);
  ASSERT_TRUE(main.call("set_overlay_visible", json::Object{{"visible", true}}).ok);
  ::Window crosshair = 0;
  ASSERT_TRUE(eventually([&] { return viewable(crosshair = by_role("overlay")); }));
  std::vector<XRectangle> shape;
  EXPECT_TRUE(eventually([&] {
    shape = bounding(display, crosshair);
    long area = 0;
    for (const XRectangle& r : shape) area += long(r.width) * r.height;
    return !shape.empty() && area > 0 && area < 400L * 400 / 4;
  })) << shape.size() << " rectangles";

  // Focus would be a black screen: refused with the reason, and its window stays unmapped.
  auto refused = main.call("set_visual_effects", json::Object{{"config", focus_on()}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, json::Value(std::string(app::kNoCompositorRefusal)));
  EXPECT_FALSE(viewable(by_role("effects-overlay")));
  EXPECT_EQ(member(app->window("effects-overlay"), "visible"), json::Value(false));

  // With a compositing manager the overlays are see-through windows as they are meant to be.
  {
    Compositor compositor;
    ASSERT_TRUE(compositor.running(display));
    EXPECT_TRUE(eventually([&] { return whole(bounding(display, crosshair), 400, 400); }));
    auto shown = main.call("set_visual_effects", json::Object{{"config", focus_on()}});
    EXPECT_TRUE(shown.ok) << json::write(shown.value);
    EXPECT_TRUE(eventually([&] { return viewable(by_role("effects-overlay")); }));
    ASSERT_TRUE(main.call("hide_visual_effects").ok);
  }
  // And when it goes again, it is said only once.
  EXPECT_TRUE(eventually([&] { return !Compositor::compositing(display); }));
  EXPECT_EQ(app->quit(), 0);
  EXPECT_EQ(count_of(app->standard_output(), std::string(app::kNoCompositorAdvice)), 1);
}

// Rows of the window's shape in which its pixels on the screen are all but black: what a page
// painted in layers leaves unpainted when no compositor puts the layers together.
int black_rows(Display* display, ::Window w) {
  const std::vector<XRectangle> shape = bounding(display, w);
  if (shape.empty()) return -1;
  int left = 0, top = 0;
  ::Window child = 0;
  XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &left, &top, &child);
  std::map<int, std::pair<int, int>> rows;  // y: black pixels, pixels
  for (const XRectangle& r : shape) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), left + r.x, top + r.y, r.width, r.height, AllPlanes,
                              ZPixmap);
    if (!image) return -1;
    for (int y = 0; y < r.height; ++y) {
      auto& [black, all] = rows[r.y + y];
      for (int x = 0; x < r.width; ++x) {
        black += (XGetPixel(image, x, y) & 0xffffff) == 0;
        ++all;
      }
    }
    XDestroyImage(image);
  }
  int count = 0;
  for (const auto& [y, row] : rows) count += row.first * 10 > row.second * 9;
  return count;
}

// The HUD shows what it draws, as the crosshair and the clock do: its frame-rate row and its
// metric chips, with no black band over them.
TEST_F(Desktop, WithoutACompositorTheHudShowsItsRowsWithNoBlackBand) {
  ASSERT_FALSE(Compositor::compositing(display)) << "run through tests/shell/xvfb-openbox-bare-session";
  XSetWindowBackground(display, DefaultRootWindow(display), 0x7a9a5a);
  XClearWindow(display, DefaultRootWindow(display));
  auto app = start({"--tray"});
  ASSERT_TRUE(app->wait_ready()) << app->standard_error();
  shell_test::Channel main;
  ASSERT_TRUE(main.open(app->port(), shell_test::token_of(*member(app->window("main"), "url").as_string())));
  ASSERT_TRUE(main.call("set_fps_overlay_visible", json::Object{{"visible", true}}).ok);
  ::Window hud = 0;
  ASSERT_TRUE(eventually([&] { return viewable(hud = by_role("fps-overlay")); }));
  // The page's box: a shape of its rows, some 30 pixels high at the least.
  ASSERT_TRUE(eventually([&] {
    std::vector<XRectangle> shape = bounding(display, hud);
    int high = 0;
    for (const XRectangle& r : shape) high = std::max(high, r.y + r.height);
    return high >= 30;
  }));
  int black = -1;
  EXPECT_TRUE(eventually([&] { return (black = black_rows(display, hud)) >= 0 && black <= 3; }, 30s))
      << black << " rows of the HUD are black";
  EXPECT_EQ(app->quit(), 0);
}

}  // namespace
}  // namespace app_test
