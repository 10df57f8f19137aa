/*
 * Puts an engine's pictures on the screen through a click-through window with alpha. The
 * constructor makes the window, its graphics context and the shared segment; put fills the
 * segment, and send hands it to the server, cutting the window's shape first when no compositor
 * runs. The mutex keeps moving, stacking, showing and drawing apart, while send and cut_shape rely
 * on their caller holding it. The segment keeps the last picture, so show can send it again.
 */
#include "x11_engines/overlay.h"

#include <unistd.h>
#include <xcb/shape.h>

#include <cstring>
#include <string_view>

namespace x11_engines {

using visual_engine::PortFailure;

namespace {

// The result points into the connection's setup data: it is not freed, and it lives as long as the
// connection.
xcb_visualtype_t* argb_visual(xcb_screen_t* screen) {
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
    if (depths.data->depth != 32) continue;
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
      if (visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return visuals.data;
  }
  return nullptr;
}

// The length travels with the text, so NULs inside it survive, which WM_CLASS needs.
void set_text(xcb_connection_t* c, std::uint32_t window, std::uint32_t property, std::uint32_t type, std::string_view text) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, 8, static_cast<std::uint32_t>(text.size()),
                      text.data());
}

}  // namespace

Overlay::Overlay(const std::string& title, const visual_engine::ScreenRect& monitor)
    : connection_(std::make_shared<Connection>()), monitor_(monitor), left_(monitor.left), top_(monitor.top) {
  if (!connection_->ok()) throw PortFailure{visual_engine::e_fail};
  xcb_connection_t* c = connection_->get();
  xcb_screen_t* screen = connection_->screen();
  const auto* shape = xcb_get_extension_data(c, &xcb_shape_id);
  xcb_visualtype_t* visual = argb_visual(screen);
  if (!visual || !shape || !shape->present) throw PortFailure{visual_engine::e_notimpl};

  // A window whose visual differs from its parent's needs a colormap of that visual and a border
  // pixel of its own, or the server refuses it with a match error.
  colormap_ = xcb_generate_id(c);
  xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap_, screen->root, visual->visual_id);
  window_ = xcb_generate_id(c);
  // In the order of the value mask's bits.
  const std::uint32_t values[] = {0, 0, 1, colormap_};
  const bool made = connection_->check(xcb_create_window_checked(
      c, 32, window_, screen->root, static_cast<std::int16_t>(monitor.left), static_cast<std::int16_t>(monitor.top),
      static_cast<std::uint16_t>(monitor.width()), static_cast<std::uint16_t>(monitor.height()), 0,
      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual->visual_id,
      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP, values));
  // The destructor does not run after a throw from here on; closing the connection is what makes
  // the server free the window and colormap.
  if (!made) throw PortFailure{visual_engine::e_fail};
  set_text(c, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
  set_text(c, window_, connection_->intern("_NET_WM_NAME"), connection_->intern("UTF8_STRING"), title);
  // Two NUL-terminated strings, instance then class, of 8 bytes each: hence 16.
  set_text(c, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, std::string_view("pylarix\0Pylarix\0", 16));
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_->intern("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                      &pid);
  // No input region: every click and the pointer's motion go to the game below.
  xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window_, 0, 0, 0, nullptr);
  // Made on the window, so its depth is the 32 bits that the pictures have.
  gc_ = xcb_generate_id(c);
  xcb_create_gc(c, gc_, window_, 0, nullptr);
  const std::string selection = "_NET_WM_CM_S" + std::to_string(0);
  cm_selection_ = connection_->intern(selection.c_str());
  segment_ = SharedSegment::make(connection_, static_cast<std::size_t>(monitor.width()) * monitor.height() * 4);
  if (!segment_) throw PortFailure{visual_engine::e_fail};
  xcb_flush(c);
}

Overlay::~Overlay() {
  std::lock_guard lock(mutex_);
  xcb_connection_t* c = connection_->get();
  segment_.reset();
  xcb_free_gc(c, gc_);
  xcb_destroy_window(c, window_);
  xcb_free_colormap(c, colormap_);
  xcb_flush(c);
}

// A compositing manager owns this selection while it runs. Each send asks again, so one that
// starts or quits is noticed with the next picture.
bool Overlay::composited() {
  xcb_connection_t* c = connection_->get();
  xcb_generic_error_t* error = nullptr;
  auto owner = reply_of(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, cm_selection_), &error), error);
  return owner && owner->owner != XCB_WINDOW_NONE;
}

void Overlay::set_target(visual_engine::WindowId game) {
  std::lock_guard lock(mutex_);
  // A handle without the X bit becomes 0. The stacking itself changes only at the next show.
  target_ = x_window_of(game);
}

void Overlay::show() {
  std::lock_guard lock(mutex_);
  xcb_connection_t* c = connection_->get();
  // The game's top-level window: its frame, where a window manager framed it.
  std::uint32_t top = target_;
  // Stacking above a sibling needs a window with the same parent, and the overlay is a child of
  // the root. So this climbs until the parent is the root: a client 5 inside a frame 9 gives 9.
  // The bound limits the round trips.
  for (int depth = 0; top && depth < 8; ++depth) {
    xcb_generic_error_t* error = nullptr;
    auto tree = reply_of(xcb_query_tree_reply(c, xcb_query_tree(c, top), &error), error);
    // The window has gone, so the overlay is raised to the top instead.
    if (!tree) {
      top = 0;
      break;
    }
    if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) break;
    top = tree->parent;
  }
  if (top) {
    // Sibling before stack mode, as the mask's bits order them. The request is checked because the
    // game may close or be reparented after the climb; a refusal falls back to the plain raise
    // below.
    const std::uint32_t values[] = {top, XCB_STACK_MODE_ABOVE};
    if (!connection_->check(xcb_configure_window_checked(
            c, window_, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values)))
      top = 0;
  }
  if (!top) {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, window_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  }
  xcb_map_window(c, window_);
  shown_ = true;
  // What was put while it was hidden never reached the screen.
  send();
  xcb_flush(c);
}

void Overlay::place_at(std::int32_t left, std::int32_t top) {
  std::lock_guard lock(mutex_);
  // The last requested corner is remembered, so an unchanged position sends nothing.
  if (left == left_ && top == top_) return;
  // X, then Y, as the value mask's bits order them; signed values travel as 32-bit words.
  const std::uint32_t values[] = {static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top)};
  xcb_configure_window(connection_->get(), window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  xcb_flush(connection_->get());
  left_ = left;
  top_ = top;
}

void Overlay::hide() {
  std::lock_guard lock(mutex_);
  xcb_unmap_window(connection_->get(), window_);
  xcb_flush(connection_->get());
  shown_ = false;
}

// Turns each row into runs of pixels with non-zero alpha, one rectangle a run. Alphas 0, 255, 255,
// 0, 9 give a run at 1 of width 2 and one at 4 of width 1. A wholly transparent picture gives no
// rectangles, and so an empty shape that shows nothing.
void Overlay::cut_shape() {
  const std::int32_t w = monitor_.width(), h = monitor_.height();
  const std::uint8_t* p = segment_->data();
  std::vector<xcb_rectangle_t> rects;
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = p + static_cast<std::size_t>(y) * w * 4;
    std::int32_t x = 0;
    while (x < w) {
      while (x < w && row[x * 4 + 3] == 0) ++x;
      const std::int32_t start = x;
      while (x < w && row[x * 4 + 3] != 0) ++x;
      // Transparent pixels at the row's end leave start and x both at w, and no run.
      if (x > start)
        rects.push_back({static_cast<std::int16_t>(start), static_cast<std::int16_t>(y),
                         static_cast<std::uint16_t>(x - start), 1});
    }
  }
  // The banded ordering is a promise to the server, kept because the runs go down the rows and
  // left to right, each one pixel high.
  xcb_shape_rectangles(connection_->get(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED,
                       window_, 0, 0, static_cast<std::uint32_t>(rects.size()), rects.data());
}

void Overlay::send() {
  xcb_connection_t* c = connection_->get();
  // Cut anew for each picture, since the drawn pixels change with it.
  if (!composited()) {
    cut_shape();
    shaped_ = true;
  } else if (shaped_) {
    // A mask of none removes the shape, giving back the full rectangle; needed once, after a
    // compositor has appeared.
    xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window_, 0, 0, XCB_NONE);
    shaped_ = false;
  }
  const auto w = static_cast<std::uint16_t>(monitor_.width()), h = static_cast<std::uint16_t>(monitor_.height());
  // Checked: once the server has answered, it has read the segment, which the next picture reuses.
  (void)connection_->check(
      xcb_shm_put_image_checked(c, window_, gc_, w, h, 0, 0, w, h, 0, 0, 32, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_->id(), 0));
}

}  // namespace x11_engines
