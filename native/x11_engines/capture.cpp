#include "x11_engines/capture.h"

#include <xcb/composite.h>
#include <xcb/damage.h>

namespace x11_engines {

using visual_engine::CapturedFrame;
using visual_engine::PortFailure;

namespace {
constexpr std::size_t kMostSegments = 8;
}  // namespace

X11Capture::X11Capture(visual_engine::Clock& clock, visual_engine::CaptureSource& other) : clock_(clock), other_(other) {}

X11Capture::~X11Capture() { release(); }

std::pair<std::int32_t, std::int32_t> X11Capture::create_item(visual_engine::WindowId window) {
  release();
  const std::uint32_t id = x_window_of(window);
  if (!id) return other_.create_item(window);
  ours_ = true;
  auto connection = std::make_shared<Connection>();
  if (!connection->ok()) throw PortFailure{visual_engine::e_fail};
  xcb_connection_t* c = connection->get();
  const auto* composite = xcb_get_extension_data(c, &xcb_composite_id);
  const auto* damage = xcb_get_extension_data(c, &xcb_damage_id);
  const auto* shm = xcb_get_extension_data(c, &xcb_shm_id);
  if (!composite || !composite->present || !damage || !damage->present || !shm || !shm->present)
    throw PortFailure{visual_engine::e_notimpl};
  xcb_generic_error_t* error = nullptr;
  auto composite_version = reply_of(
      xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 2), &error), error);
  error = nullptr;
  auto damage_version = reply_of(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), &error), error);
  // A window pixmap needs Composite 0.2.
  if (!composite_version || (composite_version->major_version == 0 && composite_version->minor_version < 2) ||
      !damage_version)
    throw PortFailure{visual_engine::e_notimpl};
  error = nullptr;
  auto geometry = reply_of(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), &error), error);
  if (!geometry) throw PortFailure{visual_engine::e_invalidarg};  // CreateForWindow on a window that is gone
  connection_ = std::move(connection);
  window_ = id;
  damage_event_ = damage->first_event;
  border_ = geometry->border_width;
  item_ = content_ = {geometry->width, geometry->height};
  watch_.start(connection_, window_, damage_event_, item_);
  return item_;
}

void X11Capture::create_session() {
  if (!ours_) return other_.create_session();
  if (open_ || !connection_) return;
  xcb_connection_t* c = connection_->get();
  // Its contents kept off screen as well, whatever covers it; the server still shows it as before.
  xcb_composite_redirect_window(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  damage_ = xcb_generate_id(c);
  xcb_damage_create(c, damage_, window_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  xcb_flush(c);
  open_ = true;
  started_ = false;
}

void X11Capture::start_capture() {
  if (!ours_) return other_.start_capture();
  if (!open_) return;
  started_ = true;
  dirty_ = true;  // the window as it is now is the first frame
}

void X11Capture::close_session() {
  if (!ours_) return other_.close_session();
  if (!open_) return;
  xcb_connection_t* c = connection_->get();
  xcb_damage_destroy(c, damage_);
  xcb_composite_unredirect_window(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(c);
  damage_ = 0;
  open_ = started_ = dirty_ = false;
}

bool X11Capture::session_open() { return ours_ ? open_ : other_.session_open(); }

void X11Capture::read_events() {
  if (watch_.take_damage()) dirty_ = true;
  content_ = watch_.content();
}

std::shared_ptr<SharedSegment> X11Capture::free_segment() {
  const std::size_t size = static_cast<std::size_t>(item_.first) * static_cast<std::size_t>(item_.second) * 4;
  for (const auto& segment : segments_)
    if (segment.use_count() == 1) return segment;
  if (segments_.size() >= kMostSegments) return nullptr;
  auto segment = SharedSegment::make(connection_, size);
  if (segment) segments_.push_back(segment);
  return segment;
}

std::optional<CapturedFrame> X11Capture::try_next_frame() {
  if (!ours_) return other_.try_next_frame();
  if (!open_ || !started_) return std::nullopt;
  read_events();
  if (!dirty_) return std::nullopt;
  CapturedFrame frame;
  frame.content_width = content_.first;
  frame.content_height = content_.second;
  frame.surface_width = item_.first;
  frame.surface_height = item_.second;
  if (content_ != item_) {
    // The window changed size: the frame says so, and the loop ends on it before any copy.
    dirty_ = false;
    frame.capture_ms = clock_.now_ms();
    frame.pixels = std::make_shared<std::vector<std::uint8_t>>();
    return frame;
  }
  auto segment = free_segment();
  if (!segment) return std::nullopt;  // every buffer is held: this frame is dropped
  xcb_connection_t* c = connection_->get();
  // What the window draws from here on is the next frame's.
  xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
  const std::uint32_t pixmap = xcb_generate_id(c);
  xcb_composite_name_window_pixmap(c, window_, pixmap);
  xcb_generic_error_t* error = nullptr;
  auto image = reply_of(
      xcb_shm_get_image_reply(c,
                              xcb_shm_get_image(c, pixmap, static_cast<std::int16_t>(border_), static_cast<std::int16_t>(border_),
                                                static_cast<std::uint16_t>(item_.first), static_cast<std::uint16_t>(item_.second),
                                                ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->id(), 0),
                              &error),
      error);
  xcb_free_pixmap(c, pixmap);
  xcb_flush(c);
  dirty_ = false;
  if (!image) return std::nullopt;  // unmapped meanwhile: no pixmap to read
  frame.capture_ms = clock_.now_ms();
  // 24 or 32 bits deep, four bytes a pixel: B, G, R and a byte the shaders never read.
  frame.bgra = image->depth == 24 || image->depth == 32;
  frame.mapped = std::shared_ptr<const std::uint8_t>(segment, segment->data());
  return frame;
}

void X11Capture::release() {
  if (!ours_) {
    other_.release();
    return;
  }
  close_session();
  watch_.stop();
  segments_.clear();  // a frame still held keeps its segment, and that the connection
  connection_.reset();
  window_ = 0;
  ours_ = false;
}

}  // namespace x11_engines
